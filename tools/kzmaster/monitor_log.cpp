// SPDX-License-Identifier: MIT
#include "monitor_log.h"

#include <regex>

namespace kzm {

std::optional<MonitorLine> parse_monitor_line(std::string_view text) {
  static const std::regex pattern(
      R"(^\s*(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3}) chan=(\d+) (rx|tx)((?: [0-9A-Fa-f]{2})*) *(?:\|(.*))?$)");
  std::string s(text);
  while (!s.empty() && (s.back() == '\r' || s.back() == '\n')) s.pop_back();
  std::smatch m;
  if (!std::regex_match(s, m, pattern)) return std::nullopt;
  MonitorLine line;
  line.time = m[1];
  line.channel = std::stoi(m[2]);
  line.direction = m[3] == "rx" ? Direction::request : Direction::reply;
  line.bytes = parse_hex(m[4].str()).value_or(Bytes{});
  std::string desc = m[5];
  if (!desc.empty() && desc.front() == ' ') desc.erase(0, 1);
  line.description = desc;
  return line;
}

}  // namespace kzm
