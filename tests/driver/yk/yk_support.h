// SPDX-License-Identifier: MIT
// Shared pieces of the telecontrol tests: requests, expected confirmation frames and
// log lines, written out by hand so that they do not lean on the driver's own tables.
#ifndef KZ_TEST_YK_SUPPORT_H
#define KZ_TEST_YK_SUPPORT_H

#include <array>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <zel/zelmdi.h>

#include "station.h"
#include "wall_clock.h"

namespace yktest {

using kztest::Bytes;

constexpr int64_t kT0 = 1'700'000'000;  // wall clock at the start of every test
constexpr uint8_t kAddr = 0x01;
constexpr uint8_t kClose = 0xCC;
constexpr uint8_t kOpen = 0x33;

inline Bytes sel(uint8_t no, uint8_t action, uint8_t addr = kAddr) {
  return kztest::request(0xAB, addr, {no, action});
}
inline Bytes exe(uint8_t no, uint8_t addr = kAddr) { return kztest::request(0xAD, addr, {no}); }
inline Bytes cancel(uint8_t no, uint8_t addr = kAddr) { return kztest::request(0xAC, addr, {no}); }

// The whole frame of a confirmation: action < 0 for cancel and execute (no action byte).
inline std::string conf(uint8_t fc, uint8_t no, int action, uint8_t result, uint8_t addr = kAddr,
                        uint8_t soe = 0) {
  Bytes app{0, 0, fc, addr, soe, no};
  if (action >= 0) app.push_back(static_cast<uint8_t>(action));
  app.push_back(result);
  app[0] = static_cast<uint8_t>(app.size());
  return kztest::to_hex(kztest::frame_of(app));
}
inline std::string sel_conf(uint8_t no, uint8_t action, uint8_t result, uint8_t addr = kAddr) {
  return conf(0xAB, no, action, result, addr);
}
inline std::string exe_conf(uint8_t no, uint8_t result, uint8_t addr = kAddr) {
  return conf(0xAD, no, -1, result, addr);
}
inline std::string cancel_conf(uint8_t no, uint8_t result, uint8_t addr = kAddr) {
  return conf(0xAC, no, -1, result, addr);
}

// A device line of the fixture's station as progress_lines() gives it: the level, then
// the common prefix and the tail formatted.
inline std::string vline(const char *level, const char *tail, va_list ap) {
  char buf[512];
  std::vsnprintf(buf, sizeof buf, tail, ap);
  return std::string(level) + ": station,chanNo=3, kz_s,设备(7)," + buf;
}
inline std::string info(const char *tail, ...) {
  va_list ap;
  va_start(ap, tail);
  std::string out = vline("info", tail, ap);
  va_end(ap);
  return out;
}
inline std::string error(const char *tail, ...) {
  va_list ap;
  va_start(ap, tail);
  std::string out = vline("error", tail, ap);
  va_end(ap);
  return out;
}

// Texts of the telecontrol, tails after the device prefix.
constexpr const char *kSelQueued = "遥控选择（遥控号：%d）,存入命令队列";
constexpr const char *kExeQueued = "遥控执行（遥控号：%d）,存入命令队列";
constexpr const char *kCancelQueued = "遥控取消（遥控号：%d）,存入命令队列";
constexpr const char *kNoTable = "未配置有效遥控测点，否定确认";
constexpr const char *kNotFound = "未找到遥控号 %d，否定确认";
constexpr const char *kBadAction = "遥控选择（遥控号：%d）,命令不符合规约规范,否定确认";
constexpr const char *kExeIdle = "遥控执行（遥控号：%d）命令未经选择,否定确认";
constexpr const char *kCancelIdle = "遥控取消（遥控号：%d）命令未经选择,否定确认";
constexpr const char *kLifeExpired = "遥控命令(遥控号:%d)处理过程超过其生命周期(%d),取消遥控命令";
constexpr const char *kRespTimeout = "遥控命令(遥控号:%d)等待终端响应超时(%d)";
constexpr const char *kSelOk = "遥控(点号：%d)遥控选择终端响应正确";
constexpr const char *kExeOk = "遥控(点号：%d)遥控执行终端响应正确";
constexpr const char *kExeFailed = "遥控(点号：%d)遥控执行终端响应失败";
constexpr const char *kCancelOk = "遥控(点号：%d)遥控撤销终端响应正确";
constexpr const char *kCancelFailed = "遥控(点号：%d)遥控撤销终端响应失败";

// Log lines above debug level: the start-up reports are debug lines.
inline std::vector<std::string> progress_lines(kztest::Station &s) {
  std::vector<std::string> out;
  for (auto &l : s.host.take_logs()) {
    if (l.level == standin::Level::info) out.push_back("info: " + l.text);
    if (l.level == standin::Level::warn) out.push_back("warn: " + l.text);
    if (l.level == standin::Level::error) out.push_back("error: " + l.text);
  }
  return out;
}

inline const std::vector<zel_cmd_t> &puts(kztest::Station &s) {
  return s.host.put_history(kztest::Station::kDevNo);
}

// A telecontrol point as the host configures it; `no` < 0 leaves it without a host number.
struct YkPoint {
  int appno, group, order, no;
};
inline void configure(kztest::Station &s, const std::vector<YkPoint> &points) {
  for (const YkPoint &p : points) {
    s.yk(p.appno, p.group, p.order);
    if (p.no >= 0) s.host.map_yk_no(kztest::Station::kTask, p.appno, p.no);
  }
}

using Record = std::array<uint8_t, sizeof(zel_cmd_t)>;

// The whole command record as the host must receive it: every byte not named is 0, and
// the words are in the processor's own byte order, like every host record.
inline Record cmd_record(int32_t pointNo, int32_t op, int32_t ctrl, int32_t life) {
  Record a{};
  auto put = [&a](size_t at, auto v) { std::memcpy(&a[at], &v, sizeof v); };
  a[0] = 20;
  put(8, pointNo);
  put(12, int32_t{2});
  put(16, op);
  a[24] = 3;
  put(32, ctrl);
  a[96] = 1;
  put(98, static_cast<uint16_t>(life));
  return a;
}

inline Record bytes_of(const zel_cmd_t &rec) {
  Record a{};
  std::memcpy(a.data(), &rec, a.size());
  return a;
}

}  // namespace yktest

#endif  // KZ_TEST_YK_SUPPORT_H
