// SPDX-License-Identifier: MIT
#include "codec/requests.h"

#include <ctime>

#include "codec/frame.h"

namespace kzm {
namespace {

std::uint8_t low8(int v) { return static_cast<std::uint8_t>(v & 0xFF); }

Bytes with_byte(std::uint8_t code, std::uint8_t addr, std::uint8_t byte) {
  const std::uint8_t data[] = {byte};
  return make_frame(code, addr, data);
}

}  // namespace

Bytes time_sync_request(std::uint8_t addr, const DateTime& now) {
  const std::uint8_t data[] = {low8(now.year - 2000), low8(now.month),  low8(now.day),
                               low8(now.hour),        low8(now.minute), low8(now.second)};
  return make_frame(kFcTimeSync, addr, data);
}

Bytes time_measure_request(std::uint8_t addr) { return make_frame(kFcTimeMeasure, addr, {}); }
Bytes all_yx_request(std::uint8_t addr) { return make_frame(kFcAllYx, addr, {}); }
Bytes soe_request(std::uint8_t addr) { return make_frame(kFcSoe, addr, {}); }

Bytes telemetry_request(std::uint8_t addr, std::uint8_t group) {
  return with_byte(kFcTelemetry, addr, group);
}

Bytes energy_request(std::uint8_t addr, std::uint8_t group) {
  return with_byte(kFcEnergy, addr, group);
}

Bytes yk_select_request(std::uint8_t addr, std::uint8_t number, std::uint8_t action) {
  const std::uint8_t data[] = {number, action};
  return make_frame(kFcYkSelect, addr, data);
}

Bytes yk_execute_request(std::uint8_t addr, std::uint8_t number) {
  return with_byte(kFcYkExecute, addr, number);
}

Bytes yk_cancel_request(std::uint8_t addr, std::uint8_t number) {
  return with_byte(kFcYkCancel, addr, number);
}

DateTime local_time(std::chrono::system_clock::time_point t) {
  const std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&secs, &tm);
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()) % 1000;
  return DateTime{
      tm.tm_year + 1900,           tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
      static_cast<int>(ms.count())};
}

}  // namespace kzm
