// SPDX-License-Identifier: MIT
// The monitor lines of the reference host:
//   YYYY-MM-DD HH:MM:SS.mmm chan=<chanNo> <rx|tx> <hex bytes> | <description>
// rx is a request from the master, tx a reply from the station.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "message.h"

namespace kzm {

struct MonitorLine {
  std::string time;  // as written
  int channel = 0;
  Direction direction = Direction::request;
  Bytes bytes;
  std::string description;  // UTF-8, may be empty
};

// Nothing when the line is not a monitor line.
std::optional<MonitorLine> parse_monitor_line(std::string_view line);

}  // namespace kzm
