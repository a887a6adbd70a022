// SPDX-License-Identifier: MIT
// A frame as the decoder reads it: the envelope, what its function code means in its
// direction, the body with every field, and what is wrong with it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "codec/hex.h"

namespace kzm {

enum class Direction { request, reply };

inline constexpr std::uint8_t kFcTimeSync = 0xA0;
inline constexpr std::uint8_t kFcTimeMeasure = 0xA1;
inline constexpr std::uint8_t kFcTelemetry = 0xA2;
inline constexpr std::uint8_t kFcAllYx = 0xA3;
inline constexpr std::uint8_t kFcEnergy = 0xA5;
inline constexpr std::uint8_t kFcSoe = 0xA6;
inline constexpr std::uint8_t kFcYkSelect = 0xAB;
inline constexpr std::uint8_t kFcYkCancel = 0xAC;
inline constexpr std::uint8_t kFcYkExecute = 0xAD;

inline constexpr std::uint8_t kActionClose = 0xCC;
inline constexpr std::uint8_t kActionOpen = 0x33;

inline constexpr std::size_t kYcPerGroup = 32;
inline constexpr std::size_t kDdPerGroup = 16;
inline constexpr std::size_t kYxGroups = 194;
inline constexpr std::size_t kSoeEntrySize = 20;

// What is wrong with a frame. Errors make a reply unusable; warnings are worth a look.
struct Problem {
  enum class Severity { warning, error };
  std::string kind;  // "sync", "short", "length", "checksum", "unknown_code", "reserved", "result"
  Severity severity = Severity::error;
  std::string text;
};

struct DateTime {
  int year = 0;  // full year: the frame carries year - 2000
  int month = 0;
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
  std::optional<int> millisecond;
};

struct TimeBody {  // time sync request (the master's time) and reply (the station's)
  DateTime time;
};
struct GroupBody {  // telemetry and energy requests
  std::uint8_t group = 0;
};
struct YxGroupStatus {
  std::uint8_t group = 0;
  std::uint8_t status = 0;  // bit i: the point at position i
};
struct TelemetryBody {
  std::uint8_t group = 0;
  std::array<std::uint16_t, kYcPerGroup> raw{};  // 12-bit values
  std::vector<YxGroupStatus> changed;
};
struct AllYxBody {
  std::array<std::uint8_t, kYxGroups> status{};
};
struct EnergyBody {
  std::uint8_t group = 0;
  std::array<std::uint32_t, kDdPerGroup> counters{};
};
struct SoeEvent {
  DateTime time;
  std::uint8_t group = 0;
  std::uint8_t position = 0;
  std::uint8_t state = 0;
};
struct SoeBody {
  std::vector<SoeEvent> events;
};
struct YkBody {  // telecontrol requests and confirmations
  std::uint8_t number = 0;
  std::optional<std::uint8_t> action;  // select only
  std::optional<std::uint8_t> result;  // confirmations only: 1 positive, else negative
};

using Body = std::variant<std::monostate, TimeBody, GroupBody, TelemetryBody, AllYxBody, EnergyBody,
                          SoeBody, YkBody>;

struct Decoded {
  Direction direction = Direction::request;
  Bytes frame;              // the bytes taken for this frame, sync bytes on
  std::size_t skipped = 0;  // bytes before the sync bytes
  std::optional<std::size_t> length;
  std::optional<std::uint8_t> code;
  std::optional<std::uint8_t> addr;
  std::optional<std::uint16_t> checksum_sent;
  std::optional<std::uint16_t> checksum_computed;
  std::optional<std::uint8_t> soe_flag;  // replies: 1 when SOE records wait in the station
  Body body;
  std::vector<Problem> problems;

  bool has_errors() const;
  bool checksum_ok() const { return checksum_sent && checksum_sent == checksum_computed; }
};

// Signed reading of a 12-bit value (two's complement).
inline int signed12(std::uint16_t raw) { return raw >= 0x800 ? raw - 0x1000 : raw; }

}  // namespace kzm
