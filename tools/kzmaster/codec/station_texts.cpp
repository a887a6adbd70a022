// SPDX-License-Identifier: MIT
// Every text of the driver's lists needs its English here: a text without one is caught by
// the tests, which walk the same lists. A log format's placeholders are %s (the task name)
// and %d; the English keeps them in the same order.
#include "codec/station_texts.h"

#include <algorithm>
#include <cctype>
#include <map>

#include <app/texts_gbk.h>
#include <points/texts_gbk.h>
#include <shell/texts_gbk.h>
#include <yk/texts_gbk.h>

namespace kzm {
namespace {

struct English {
  std::string_view name;
  std::string_view text;
};

constexpr English kEnglish[] = {
    {"DESC_TIME_SYNC", "time synchronisation"},
    {"DESC_TIME_MEASURE", "time measurement"},
    {"DESC_YC_CHGYX", "telemetry and changed teleindication"},
    {"DESC_ALL_YX", "all teleindication"},
    {"DESC_UNKNOWN", "unrecognised frame type"},
    {"DESC_DD", "energy counters"},
    {"DESC_SOE", "SOE"},
    {"DESC_CALL_SETTING", "call settings"},
    {"DESC_SETTING_PRESET", "setting preset"},
    {"DESC_SETTING_PRESET_CANCEL", "setting preset cancel"},
    {"DESC_SET_SETTING", "set settings"},
    {"DESC_YK_SEL", "telecontrol select"},
    {"DESC_YK_CANCEL", "telecontrol cancel"},
    {"DESC_YK_EXE", "telecontrol execute"},
    {"REPLY_TIME_SYNC", "time synchronisation confirmed"},
    {"REPLY_YC_CHGYX", "reply to the telemetry and changed-teleindication call"},
    {"REPLY_ALL_YX", "reply to the all-teleindication call"},
    {"REPLY_DD", "reply to the energy counter call"},
    {"REPLY_SOE", "reply to the SOE call"},
    {"REPLY_NULL", "type not handled, answered with the empty reply"},
    {"DESC_YK_CONF", "telecontrol confirmation"},
    {"FORMAT_ERROR", "%s, channel %d, device %d: frame format error (length wrong for its code)"},
    {"GROUP_MISSING", "%s, channel %d, device %d: group not configured, zeros sent"},
    {"PARAM_LIFE_CYCLE", "%s, channel %d: parameter of device %d: telecontrol life cycle = %d s"},
    {"PARAM_RESP_TIMEOUT",
     "%s, channel %d: parameter of device %d: telecontrol response time-out = %d s"},
    {"YC_NO_POINTS",
     "%s, channel %d, device %d: no usable telemetry points, check the configuration"},
    {"YX_NO_POINTS",
     "%s, channel %d, device %d: no usable teleindication points, check the configuration"},
    {"YK_NO_POINTS",
     "%s, channel %d, device %d: no usable telecontrol points, check the configuration"},
    {"DD_NO_POINTS",
     "%s, channel %d, device %d: no usable energy counter points, check the configuration"},
    {"YC_SORT_HEADER", "%s, channel %d, device %d: telemetry sorted: appno, group, order"},
    {"YX_SORT_HEADER", "%s, channel %d, device %d: teleindication sorted: appno, group, order"},
    {"YK_SORT_HEADER", "%s, channel %d, device %d: telecontrol sorted: appno, group, order"},
    {"DD_SORT_HEADER", "%s, channel %d, device %d: energy counters sorted: appno, group, order"},
    {"YC_SORT_ENTRY", "%s, channel %d, device %d: telemetry sorted: %d %d %d"},
    {"YX_SORT_ENTRY", "%s, channel %d, device %d: teleindication sorted: %d %d %d"},
    {"YK_SORT_ENTRY", "%s, channel %d, device %d: telecontrol sorted: %d %d %d"},
    {"DD_SORT_ENTRY", "%s, channel %d, device %d: energy counters sorted: %d %d %d"},
    {"YC_RING_HEADER", "%s, channel %d, device %d: telemetry groups: group, points"},
    {"YX_RING_HEADER", "%s, channel %d, device %d: teleindication groups: group, points"},
    {"DD_RING_HEADER", "%s, channel %d, device %d: energy counter groups: group, points"},
    {"RING_NODE", "%s, channel %d, device %d: %d %d"},
    {"RING_ALLOC_FAILED", "%s, channel %d, device %d: no memory for the group list"},
    {"RESET_RELOAD", "%s, channel %d: protocol reset, reason: reload"},
    {"RESET_CLOSE", "%s, channel %d: protocol reset, reason: close"},
    {"RESET_TIMEOUT", "%s, channel %d: protocol reset, reason: time-out"},
    {"RX_BUF_FULL", "%s, channel %d: receive buffer full, emptied"},
    {"RX_CHECKSUM", "%s, channel %d: checksum error (one byte dropped)"},
    {"YK_NO_TABLE",
     "%s, channel %d, device %d: no usable telecontrol points configured, negative confirmation"},
    {"YK_NOT_FOUND",
     "%s, channel %d, device %d: telecontrol number %d not found, negative confirmation"},
    {"YK_SEL_BAD_ACTION",
     "%s, channel %d, device %d: select (telecontrol %d): action neither close nor open, "
     "negative confirmation"},
    {"YK_SEL_QUEUED", "%s, channel %d, device %d: select (telecontrol %d) queued as a command"},
    {"YK_EXE_QUEUED", "%s, channel %d, device %d: execute (telecontrol %d) queued as a command"},
    {"YK_EXE_NOT_SELECTED",
     "%s, channel %d, device %d: execute (telecontrol %d) without a select, negative "
     "confirmation"},
    {"YK_CANCEL_QUEUED", "%s, channel %d, device %d: cancel (telecontrol %d) queued as a command"},
    {"YK_CANCEL_NOT_SELECTED",
     "%s, channel %d, device %d: cancel (telecontrol %d) without a select, negative "
     "confirmation"},
    {"YK_LIFE_EXPIRED",
     "%s, channel %d, device %d: telecontrol %d outlived its life cycle (%d s), ended"},
    {"YK_RESP_TIMEOUT",
     "%s, channel %d, device %d: telecontrol %d: no answer from the device in time (%d s)"},
    {"YK_SEL_OK", "%s, channel %d, device %d: telecontrol %d: select answered right"},
    {"YK_EXE_OK", "%s, channel %d, device %d: telecontrol %d: execute answered right"},
    {"YK_EXE_FAILED", "%s, channel %d, device %d: telecontrol %d: execute failed at the device"},
    {"YK_CANCEL_OK", "%s, channel %d, device %d: telecontrol %d: cancel answered right"},
    {"YK_CANCEL_FAILED", "%s, channel %d, device %d: telecontrol %d: cancel failed at the device"},
};

std::vector<StationText> build() {
  std::map<std::string_view, std::string_view> english;
  for (const English& e : kEnglish) english.emplace(e.name, e.text);
  std::vector<StationText> out;
#define KZM_STATION_TEXT(name, gbk, utf8) out.push_back({#name, utf8, english[#name]});
  KZ_S_APP_TEXTS(KZM_STATION_TEXT)
  KZ_S_POINTS_TEXTS(KZM_STATION_TEXT)
  KZ_S_SHELL_TEXTS(KZM_STATION_TEXT)
  KZ_S_YK_TEXTS(KZM_STATION_TEXT)
#undef KZM_STATION_TEXT
  return out;
}

// The values a format's placeholders took in the text, when the text is of that format.
// %s takes the shortest run that lets the rest match; %d an optional sign and digits.
bool match(std::string_view format, std::string_view text, std::vector<std::string>& values) {
  if (format.empty()) return text.empty();
  if (format.starts_with("%d")) {
    std::size_t n = !text.empty() && text[0] == '-' ? 1 : 0;
    const std::size_t digits_from = n;
    while (n < text.size() && std::isdigit(static_cast<unsigned char>(text[n]))) ++n;
    if (n == digits_from) return false;
    values.emplace_back(text.substr(0, n));
    if (match(format.substr(2), text.substr(n), values)) return true;
    values.pop_back();
    return false;
  }
  if (format.starts_with("%s")) {
    for (std::size_t n = 0; n <= text.size(); ++n) {
      values.emplace_back(text.substr(0, n));
      if (match(format.substr(2), text.substr(n), values)) return true;
      values.pop_back();
    }
    return false;
  }
  const std::size_t literal = std::min(format.find('%'), format.size());
  if (text.substr(0, literal) != format.substr(0, literal)) return false;
  return literal > 0
             ? match(format.substr(literal), text.substr(literal), values)
             : !text.empty() && text[0] == '%' && match(format.substr(1), text.substr(1), values);
}

std::string fill(std::string_view format, const std::vector<std::string>& values) {
  std::string out;
  std::size_t next = 0;
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] == '%' && i + 1 < format.size() &&
        (format[i + 1] == 'd' || format[i + 1] == 's')) {
      out += next < values.size() ? values[next++] : "?";
      ++i;
    } else {
      out += format[i];
    }
  }
  return out;
}

constexpr std::size_t kLongestText = 512;

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.back() == '\r' || s.back() == '\n' || s.back() == ' '))
    s.remove_suffix(1);
  return s;
}

}  // namespace

const std::vector<StationText>& station_texts() {
  static const std::vector<StationText> texts = build();
  return texts;
}

std::optional<std::string> english_of(std::string_view text) {
  text = trim(text);
  // The station's texts are short; a longer one is none of them.
  if (text.size() > kLongestText) return std::nullopt;
  for (const StationText& t : station_texts()) {
    if (t.english.empty()) continue;
    std::vector<std::string> values;
    if (t.text.find('%') == std::string_view::npos ? t.text == text : match(t.text, text, values))
      return fill(t.english, values);
  }
  return std::nullopt;
}

std::optional<LogLine> parse_log_line(std::string_view line) {
  // 2026-03-05 14:07:09.250 error   chan=1 text
  line = trim(line);
  const auto digits = [&](std::size_t from, std::size_t n) {
    return line.size() >= from + n &&
           std::all_of(line.begin() + static_cast<std::ptrdiff_t>(from),
                       line.begin() + static_cast<std::ptrdiff_t>(from + n),
                       [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
  };
  if (!digits(0, 4) || line.size() < 24 || line[10] != ' ' || line[19] != '.' || !digits(20, 3) ||
      line[23] != ' ')
    return std::nullopt;
  LogLine out;
  out.time = std::string(line.substr(0, 23));
  std::string_view rest = line.substr(24);
  const auto level_end = rest.find(' ');
  if (level_end == std::string_view::npos) return std::nullopt;
  out.level = std::string(rest.substr(0, level_end));
  static constexpr std::string_view kLevels[] = {"debug", "info", "warning", "error", "critical"};
  if (std::find(std::begin(kLevels), std::end(kLevels), out.level) == std::end(kLevels))
    return std::nullopt;
  rest = rest.substr(level_end);
  rest.remove_prefix(std::min(rest.find_first_not_of(' '), rest.size()));
  if (!rest.starts_with("chan=")) return std::nullopt;
  rest.remove_prefix(5);
  const auto chan_end = rest.find(' ');
  const std::string_view chan = rest.substr(0, chan_end);
  if (chan == "-") {
    out.channel = -1;
  } else {
    if (chan.empty() || chan.size() > 5 ||
        !std::all_of(chan.begin(), chan.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return std::nullopt;
    out.channel = std::stoi(std::string(chan));
  }
  out.text = chan_end == std::string_view::npos ? "" : std::string(rest.substr(chan_end + 1));
  return out;
}

}  // namespace kzm
