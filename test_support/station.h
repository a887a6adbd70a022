// SPDX-License-Identifier: MIT
// Test fixture: one stand-in host with one task, device and channel, and one driver
// instance on it. Tests feed request bytes as hex, run scheduling passes and read the
// frames sent, the monitor records and the log lines.
#ifndef KZ_TEST_STATION_H
#define KZ_TEST_STATION_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <standin/host.h>

#include "instance/kz_s_chan.h"

namespace kztest {

using Bytes = std::vector<uint8_t>;

// "EB 90 04 00" or "eb900400" to bytes; aborts the test on a malformed string.
Bytes hex(std::string_view text);
// Bytes to "EB 90 04 00".
std::string to_hex(const Bytes &bytes);
std::string to_hex(const uint8_t *bytes, size_t n);
// The frame checksum, computed here independently of the driver's own: the sum of the
// bytes modulo 65536.
uint16_t checksum16(const uint8_t *bytes, size_t count);

// A request frame with the length field and checksum filled in.
Bytes request(uint8_t fc, uint8_t addr, const Bytes &data = {});
// Frame an application part (length field first) as the driver does.
Bytes frame_of(const Bytes &app);
// Recompute the checksum of a frame from its length field, so that a malformed-length
// case reaches the length check instead of failing on the checksum.
void repair_checksum(Bytes &frame);

struct Station {
  static constexpr zel_task_t kTask = 0x1234;
  static constexpr int kChanNo = 3;
  static constexpr int kDevNo = 7;
  static constexpr const char *kTaskName = "station";
  static constexpr int kHostSec = 1000;

  standin::Host host;
  zel_task_rec_t *task;
  zel_dev_rec_t *dev;
  zel_chan_rec_t *chan_rec;
  zel_protocol_t *h = nullptr;

  // Host seconds kHostSec, date and time 2026-03-05 14:07:09.000.
  Station();
  ~Station();  // frees the driver instance if there is one

  // Configuration shorthands, before create().
  void yc(int appno, int group, int order) {
    host.add_point(kTask, standin::Family::yc, appno, group, order);
  }
  void yx(int appno, int group, int order) {
    host.add_point(kTask, standin::Family::yx, appno, group, order);
  }
  void yk(int appno, int group, int order) {
    host.add_point(kTask, standin::Family::yk, appno, group, order);
  }
  void dd(int appno, int group, int order) {
    host.add_point(kTask, standin::Family::dd, appno, group, order);
  }
  void attr(const std::string &key, int32_t value) { host.add_attr(kTask, key, value); }

  // zel_protocol_create on the fixture's records; true when a handle came back.
  bool create();
  void free();
  kz_s_chan_t *chan() const { return h ? h->pChan : nullptr; }

  void feed(const Bytes &bytes) { host.feed(kChanNo, bytes); }
  void feed_hex(std::string_view text) { feed(hex(text)); }
  void pass(int n = 1);
  // Frames sent since the last call, as hex.
  std::vector<std::string> sent();
  // Feed a request, run one pass, return the frames sent in it.
  std::vector<std::string> exchange(const Bytes &request);
  std::vector<std::string> exchange_hex(std::string_view text) { return exchange(hex(text)); }

  // Log lines (UTF-8) since the last call, optionally of one level only.
  std::vector<std::string> logs();
  std::vector<std::string> logs(standin::Level level);
  std::vector<standin::MonitorRecord> monitor() { return host.take_monitor(); }
  // Drop everything recorded so far (logs, monitor, sent frames).
  void clear();
};

}  // namespace kztest

#endif  // KZ_TEST_STATION_H
