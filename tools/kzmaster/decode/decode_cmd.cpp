// SPDX-License-Identifier: MIT
#include "decode/decode_cmd.h"

#include <fmt/format.h>

#include "codec/decode.h"
#include "codec/monitor_log.h"
#include "codec/station_texts.h"
#include "render/describe.h"
#include "render/exit_codes.h"
#include "render/to_json.h"

namespace kzm {
namespace {

using nlohmann::json;

// A monitor line of the largest frame takes about 3 KiB; a line far beyond that is no
// input worth holding in memory.
constexpr std::size_t kMaxLineBytes = 1 << 20;

// Prints the frames; false when one of them has an error.
bool show_frames(Output& out, const Bytes& bytes, std::optional<Direction> direction,
                 const std::string& heading, const json& extra) {
  bool clean = true;
  for (const Decoded& d : decode_all(bytes, direction)) {
    clean = clean && !d.has_errors();
    json o = to_json(d);
    o["type"] = "frame";
    o.update(extra);
    out.result(heading + describe_frame(d) + "\n", o);
  }
  return clean;
}

bool show_bad_input(Output& out, std::size_t line, const std::string& why) {
  out.result(fmt::format("line {}: {}\n\n", line, why),
             json{{"type", "error"}, {"line", line}, {"text", why}});
  return false;
}

// The station's text with its English beside it, when it is one of the station's.
std::string with_english(const std::string& text) {
  const auto english = english_of(text);
  return english ? text + " (" + *english + ")" : text;
}

// A log line of the reference host, with the English of the driver's text.
void show_log_line(Output& out, std::size_t number, const LogLine& l) {
  const auto english = english_of(l.text);
  json o = {{"type", "log"},    {"line", number},       {"time", l.time},
            {"level", l.level}, {"channel", l.channel}, {"text", l.text}};
  if (english) o["english"] = *english;
  out.result(fmt::format("{} {} chan={} {}\n{}\n", l.time, l.level, l.channel, l.text,
                         english ? "  = " + *english + "\n" : ""),
             o);
}

bool decode_line(Output& out, std::size_t number, const std::string& line,
                 std::optional<Direction> direction) {
  std::string broken;
  const auto m = parse_monitor_line(line, &broken);
  if (!broken.empty()) return show_bad_input(out, number, "malformed monitor line: " + broken);
  if (m) {
    json monitor = {{"time", m->time}, {"channel", m->channel}, {"description", m->description}};
    if (const auto english = english_of(m->description)) monitor["description_en"] = *english;
    const std::string heading =
        fmt::format("{} chan={} {} | {}\n", m->time, m->channel,
                    m->direction == Direction::request ? "rx" : "tx", with_english(m->description));
    if (m->bytes.empty()) return show_bad_input(out, number, "monitor line without bytes");
    return show_frames(out, m->bytes, m->direction, heading,
                       {{"line", number}, {"monitor", monitor}});
  }
  if (const auto l = parse_log_line(line)) {
    show_log_line(out, number, *l);
    return true;
  }
  std::string error;
  const auto bytes = parse_hex(line, &error);
  if (!bytes) return show_bad_input(out, number, "neither a monitor line nor hex: " + error);
  return show_frames(out, *bytes, direction, {}, {{"line", number}});
}

// One line without its end; false at the end of the input. A line longer than the
// limit is read to its end but not kept: `too_long` says so.
bool read_line(std::istream& in, std::string& line, bool& too_long) {
  line.clear();
  too_long = false;
  std::streambuf* buf = in.rdbuf();
  for (;;) {
    const int c = buf->sbumpc();
    if (c == std::char_traits<char>::eof()) {
      in.setstate(std::ios::eofbit);
      return !line.empty() || too_long;
    }
    if (c == '\n') return true;
    if (line.size() < kMaxLineBytes)
      line.push_back(static_cast<char>(c));
    else
      too_long = true;
  }
}

bool blank_or_comment(const std::string& line) {
  const auto first = line.find_first_not_of(" \t\r");
  return first == std::string::npos || line[first] == '#';
}

}  // namespace

int decode_words(Output& out, const std::vector<std::string>& words,
                 std::optional<Direction> direction) {
  std::string joined;
  for (const std::string& w : words) joined += w + " ";
  std::string error;
  const auto bytes = parse_hex(joined, &error);
  if (!bytes) {
    out.failure("decode: " + error, json{{"type", "error"}, {"text", error}});
    return kExitUsage;
  }
  return show_frames(out, *bytes, direction, {}, json::object()) ? kExitOk : kExitMalformed;
}

int decode_lines(Output& out, std::istream& in, std::optional<Direction> direction) {
  bool clean = true;
  std::string line;
  bool too_long = false;
  for (std::size_t number = 1; read_line(in, line, too_long); ++number) {
    if (too_long)
      clean = show_bad_input(out, number,
                             fmt::format("longer than {} bytes: not read", kMaxLineBytes)) &&
              clean;
    else if (!blank_or_comment(line))
      clean = decode_line(out, number, line, direction) && clean;
  }
  return clean ? kExitOk : kExitMalformed;
}

}  // namespace kzm
