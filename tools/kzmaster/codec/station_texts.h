// SPDX-License-Identifier: MIT
// The station's own texts, its monitor descriptions and log lines (Chinese, as the
// reference host prints them in UTF-8), with an English rendering of each. The Chinese
// texts are the driver's, taken from its text lists at build time; a log line is matched
// against their formats, so its numbers carry over into the English.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kzm {

struct StationText {
  std::string_view name;     // the driver's name for it: "YK_NOT_FOUND"
  std::string_view text;     // UTF-8, a printf format for log lines
  std::string_view english;  // the same placeholders, in the same order
};

const std::vector<StationText>& station_texts();

// The English of a monitor description or of a log line's text; nothing when the text is
// none of the station's.
std::optional<std::string> english_of(std::string_view text);

// A log line of the reference host: YYYY-MM-DD HH:MM:SS.mmm LEVEL chan=N text
struct LogLine {
  std::string time;
  std::string level;
  int channel = 0;
  std::string text;
};
std::optional<LogLine> parse_log_line(std::string_view line);

}  // namespace kzm
