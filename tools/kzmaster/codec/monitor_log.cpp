// SPDX-License-Identifier: MIT
#include "codec/monitor_log.h"

#include <cctype>
#include <charconv>
#include <climits>

namespace kzm {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// "dddd-dd-dd dd:dd:dd.ddd": the digits in place, the separators as written.
bool is_time_stamp(std::string_view s) {
  static constexpr std::string_view kShape = "0000-00-00 00:00:00.000";
  if (s.size() < kShape.size()) return false;
  for (std::size_t i = 0; i < kShape.size(); ++i)
    if (kShape[i] == '0' ? !is_digit(s[i]) : s[i] != kShape[i]) return false;
  return true;
}

int number_at(std::string_view s, std::size_t at, std::size_t n) {
  int v = 0;
  for (std::size_t i = at; i < at + n; ++i) v = v * 10 + (s[i] - '0');
  return v;
}

bool leap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// Why the time stamp names no moment of the calendar and clock, or empty. A second of 60
// is the leap second a clock may show.
std::string time_fault(std::string_view s) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const int year = number_at(s, 0, 4), month = number_at(s, 5, 2), day = number_at(s, 8, 2);
  const std::string stamp(s.substr(0, 23));
  const auto out = [&](const char* what, int v, int lo, int hi) {
    return "time " + stamp + ": " + what + " " + std::to_string(v) + " is out of range (" +
           std::to_string(lo) + " to " + std::to_string(hi) + ")";
  };
  if (month < 1 || month > 12) return out("month", month, 1, 12);
  const int days = kDays[month - 1] + (month == 2 && leap(year) ? 1 : 0);
  if (day < 1 || day > days) return out("day", day, 1, days);
  if (const int h = number_at(s, 11, 2); h > 23) return out("hour", h, 0, 23);
  if (const int m = number_at(s, 14, 2); m > 59) return out("minute", m, 0, 59);
  if (const int sec = number_at(s, 17, 2); sec > 60) return out("second", sec, 0, 60);
  return {};
}

std::nullopt_t broken(std::string* error, std::string text) {
  if (error) *error = std::move(text);
  return std::nullopt;
}

// The bytes: " HH" again and again, each pair followed by a space, '|' or the end.
std::size_t hex_run_end(std::string_view s, std::size_t at) {
  while (at + 2 < s.size() && s[at] == ' ' && is_hex(s[at + 1]) && is_hex(s[at + 2]) &&
         (at + 3 == s.size() || s[at + 3] == ' ' || s[at + 3] == '|'))
    at += 3;
  return at;
}

}  // namespace

std::optional<MonitorLine> parse_monitor_line(std::string_view s, std::string* error) {
  while (!s.empty() && (s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  static constexpr std::string_view kChan = " chan=";
  if (!is_time_stamp(s) || s.substr(23, kChan.size()) != kChan) return std::nullopt;
  if (std::string fault = time_fault(s); !fault.empty()) return broken(error, std::move(fault));
  MonitorLine line;
  line.time = std::string(s.substr(0, 23));
  std::size_t at = 23 + kChan.size();
  std::size_t digits = at;
  while (digits < s.size() && is_digit(s[digits])) ++digits;
  const std::string_view number = s.substr(at, digits - at);
  if (number.empty()) return broken(error, "chan= without a channel number");
  const auto [end, ec] =
      std::from_chars(number.data(), number.data() + number.size(), line.channel);
  if (ec != std::errc() || end != number.data() + number.size())
    return broken(error, "channel number " + std::string(number.substr(0, 20)) +
                             (number.size() > 20 ? "..." : "") + " is out of range (0 to " +
                             std::to_string(INT_MAX) + ")");
  at = digits;
  const std::string_view dir = s.substr(at, 3);
  if (dir != " rx" && dir != " tx") return broken(error, "expected rx or tx after the channel");
  line.direction = dir == " rx" ? Direction::request : Direction::reply;
  at += 3;
  const std::size_t bytes_end = hex_run_end(s, at);
  line.bytes = parse_hex(s.substr(at, bytes_end - at)).value_or(Bytes{});
  at = bytes_end;
  while (at < s.size() && s[at] == ' ') ++at;
  if (at < s.size()) {
    if (s[at] != '|') return broken(error, "expected hex bytes, then '|' and the description");
    std::string_view desc = s.substr(at + 1);
    if (!desc.empty() && desc.front() == ' ') desc.remove_prefix(1);
    line.description = std::string(desc);
  }
  return line;
}

}  // namespace kzm
