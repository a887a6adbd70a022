// SPDX-License-Identifier: MIT
#include "render/describe.h"

#include <fmt/format.h>

#include "codec/decode.h"

namespace kzm {
namespace {

void line(std::string& out, std::string_view name, std::string_view value) {
  out += fmt::format("  {:<10} {}\n", name, value);
}

std::string soe_flag_text(std::uint8_t flag) {
  return fmt::format("{} ({})", flag, flag == 1 ? "SOE records wait" : "no SOE waiting");
}

struct BodyText {
  std::string operator()(std::monostate) const { return {}; }
  std::string operator()(const TimeBody& b) const {
    std::string out;
    line(out, "time", format_datetime(b.time));
    return out;
  }
  std::string operator()(const GroupBody& b) const {
    std::string out;
    line(out, "group", std::to_string(b.group));
    return out;
  }
  std::string operator()(const TelemetryBody& b) const {
    std::string out;
    line(out, "group", std::to_string(b.group));
    out += telemetry_table(b);
    if (b.changed.empty()) line(out, "changed", "no teleindication group changed");
    for (const YxGroupStatus& g : b.changed)
      line(out, "changed",
           fmt::format("group {:3}  status 0x{:02X}  positions 0-7 {}", g.group, g.status,
                       yx_status_bits(g.status)));
    return out;
  }
  std::string operator()(const AllYxBody& b) const { return yx_grid(b.status); }
  std::string operator()(const EnergyBody& b) const {
    std::string out;
    line(out, "group", std::to_string(b.group));
    return out + energy_table(b);
  }
  std::string operator()(const SoeBody& b) const {
    std::string out;
    if (b.events.empty()) line(out, "events", "none");
    for (const SoeEvent& e : b.events) line(out, "event", soe_line(e));
    return out;
  }
  std::string operator()(const YkBody& b) const {
    std::string out;
    line(out, "number", std::to_string(b.number));
    if (b.action) line(out, "action", action_text(*b.action));
    if (b.result) line(out, "result", fmt::format("{} {}", *b.result, result_text(*b.result)));
    return out;
  }
};

}  // namespace

std::string format_datetime(const DateTime& t) {
  std::string out = fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", t.year, t.month, t.day,
                                t.hour, t.minute, t.second);
  if (t.millisecond) out += fmt::format(".{:03}", *t.millisecond);
  return out;
}

std::string count_of(std::size_t n, const std::string& noun) {
  return fmt::format("{} {}{}", n, noun, n == 1 ? "" : "s");
}

std::string direction_name(Direction d) { return d == Direction::request ? "request" : "reply"; }

std::string function_text(std::uint8_t code) {
  const FunctionInfo* f = function_info(code);
  return fmt::format("0x{:02X} {}", code, f ? f->name : "(unknown)");
}

std::string action_text(std::uint8_t action) {
  const char* name = action == kActionClose ? "close" : action == kActionOpen ? "open" : "invalid";
  return fmt::format("0x{:02X} {}", action, name);
}

std::string result_text(std::uint8_t result) { return result == 1 ? "positive" : "negative"; }

std::string describe_frame(const Decoded& d) {
  std::string out = direction_name(d.direction);
  if (d.code) out += fmt::format(" {}", function_text(*d.code));
  out += '\n';
  line(out, "frame", to_hex(d.frame));
  if (d.length) line(out, "length", std::to_string(*d.length));
  if (d.code) line(out, "function", function_text(*d.code));
  if (d.addr) line(out, "address", std::to_string(*d.addr));
  if (d.soe_flag) line(out, "soe flag", soe_flag_text(*d.soe_flag));
  out += describe_body(d.body);
  if (d.checksum_sent)
    line(out, "checksum",
         d.checksum_ok() ? fmt::format("0x{:04X} ok", *d.checksum_sent)
                         : fmt::format("0x{:04X} WRONG (computed 0x{:04X})", *d.checksum_sent,
                                       *d.checksum_computed));
  for (const Problem& p : d.problems)
    line(out, p.severity == Problem::Severity::error ? "ERROR" : "warning", p.text);
  return out;
}

std::string describe_body(const Body& body) { return std::visit(BodyText{}, body); }

std::string telemetry_table(const TelemetryBody& body) {
  std::string out = "  pos   raw  signed    pos   raw  signed\n";
  constexpr std::size_t half = kYcPerGroup / 2;
  for (std::size_t i = 0; i < half; ++i) {
    const std::uint16_t a = body.raw[i], b = body.raw[i + half];
    out += fmt::format("  {:3} 0x{:03X} {:7}    {:3} 0x{:03X} {:7}\n", i, a, signed12(a), i + half,
                       b, signed12(b));
  }
  return out;
}

std::string energy_table(const EnergyBody& body) {
  std::string out = "  pos      counter         hex\n";
  for (std::size_t i = 0; i < kDdPerGroup; ++i)
    out += fmt::format("  {:3}  {:11}  0x{:08X}\n", i, body.counters[i], body.counters[i]);
  return out;
}

std::string soe_line(const SoeEvent& e) {
  return fmt::format("{}  group {:3}  pos {}  state {}", format_datetime(e.time), e.group,
                     e.position, e.state);
}

std::string yx_status_bits(std::uint8_t status) {
  std::string bits;
  for (int i = 0; i < 8; ++i) bits.push_back((status >> i & 1) != 0 ? '1' : '.');
  return bits;
}

std::string yx_grid_heading(std::size_t per_row) {
  return fmt::format("  group  positions 0-7 of groups +0 to +{}\n", per_row - 1);
}

std::vector<YxRow> yx_grid_rows(const std::array<std::uint8_t, kYxGroups>& status,
                                const std::array<bool, kYxGroups>* highlight, bool ansi,
                                std::size_t per_row) {
  const auto row_end = [per_row](std::size_t row) { return std::min(row + per_row, kYxGroups); };
  const auto quiet = [&](std::size_t row) {
    for (std::size_t g = row; g < row_end(row); ++g)
      if (status[g] != 0 || (highlight && (*highlight)[g])) return false;
    return true;
  };
  std::vector<YxRow> rows;
  for (std::size_t row = 0; row < kYxGroups; row += per_row) {
    // Runs of rows whose points are all 0 and unchanged shrink to one line. The master
    // cannot tell a group without points from one whose points are all clear.
    std::size_t last = row;
    while (quiet(last) && last + per_row < kYxGroups && quiet(last + per_row)) last += per_row;
    if (last > row) {
      rows.push_back({row, row_end(last) - 1,
                      fmt::format("  {:5}  to group {}: all clear (every position 0)\n", row,
                                  row_end(last) - 1)});
      row = last;
      continue;
    }
    std::string text = fmt::format("  {:5} ", row);
    for (std::size_t g = row; g < row_end(row); ++g) {
      const bool marked = highlight && (*highlight)[g];
      const std::string bits = yx_status_bits(status[g]);
      if (ansi && marked)
        text += " \x1b[7m" + bits + "\x1b[0m ";
      else
        text += " " + bits + (marked ? "*" : " ");
    }
    rows.push_back({row, row_end(row) - 1, text + "\n"});
  }
  return rows;
}

std::string yx_grid(const std::array<std::uint8_t, kYxGroups>& status,
                    const std::array<bool, kYxGroups>* highlight, bool ansi, std::size_t per_row) {
  std::string out = yx_grid_heading(per_row);
  for (const YxRow& row : yx_grid_rows(status, highlight, ansi, per_row)) out += row.text;
  return out;
}

}  // namespace kzm
