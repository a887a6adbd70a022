// SPDX-License-Identifier: MIT
// The monitor lines of the reference host:
//   YYYY-MM-DD HH:MM:SS.mmm chan=<chanNo> <rx|tx> <hex bytes> | <description>
// rx is a request from the master, tx a reply from the station.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "codec/message.h"

namespace kzm {

struct MonitorLine {
  std::string time;  // as written
  int channel = 0;
  Direction direction = Direction::request;
  Bytes bytes;
  std::string description;  // UTF-8, may be empty
};

// Nothing when the line is not a monitor line. A line that starts like one (a time stamp,
// then "chan=") but breaks off or holds a number out of range is not one either; then
// `error`, when given, says what is wrong with it. Reads the line once, left to right,
// so that any length of line costs only its length.
std::optional<MonitorLine> parse_monitor_line(std::string_view line, std::string* error = nullptr);

}  // namespace kzm
