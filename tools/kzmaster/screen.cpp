// SPDX-License-Identifier: MIT
#include "screen.h"

#include <fmt/format.h>

#include "describe.h"

namespace kzm {
namespace {

std::string mark(const std::string& text, bool changed, bool ansi) {
  if (!changed) return text + " ";
  return ansi ? "\x1b[7m" + text + "\x1b[0m " : text + "*";
}

std::string telemetry_rows(const Picture& p, bool ansi) {
  std::string out;
  for (const auto& [group, raw] : p.yc) {
    const auto it = p.yc_changed.find(group);
    out += fmt::format("  group {} (signed readings, positions 0-31)\n", group);
    for (std::size_t row = 0; row < kYcPerGroup; row += 8) {
      out += fmt::format("   {:2}-{:2} ", row, row + 7);
      for (std::size_t i = row; i < row + 8; ++i) {
        const bool changed = it != p.yc_changed.end() && it->second[i];
        out += mark(fmt::format("{:6}", signed12(raw[i])), changed, ansi);
      }
      out += "\n";
    }
  }
  return out.empty() ? "  none polled\n" : out;
}

std::string energy_rows(const Picture& p) {
  std::string out;
  for (const auto& [group, counters] : p.dd) {
    out += fmt::format("  group {}\n", group);
    for (std::size_t row = 0; row < kDdPerGroup; row += 8) {
      out += fmt::format("   {:2}-{:2} ", row, row + 7);
      for (std::size_t i = row; i < row + 8; ++i) out += fmt::format(" {:10}", counters[i]);
      out += "\n";
    }
  }
  return out.empty() ? "  none polled\n" : out;
}

std::string soe_rows(const Picture& p) {
  std::string out;
  for (const SoeEvent& e : p.recent_soe) out += "  " + soe_line(e) + "\n";
  return out.empty() ? "  none yet\n" : out;
}

std::string stats_line(const LinkStats& s) {
  return fmt::format(
      "link: requests {}  replies {}  timeouts {}  malformed {}  retries {}  unexpected {}  "
      "last reply {:.1f} ms\n",
      s.requests, s.replies, s.timeouts, s.malformed, s.retries, s.unexpected, s.last_rtt_ms);
}

}  // namespace

std::string render_picture(const Picture& p, const LinkStats& stats, const ScreenHeader& h,
                           bool ansi) {
  std::string out =
      fmt::format("kzmaster  {}  station {}  cycle {}  {}\n", h.link, h.addr, h.cycle, h.time);
  out += fmt::format("station time {}   SOE waiting: {}\n",
                     p.station_time ? format_datetime(*p.station_time) : "unknown",
                     p.soe_waiting ? "yes" : "no");
  out += "telemetry\n" + telemetry_rows(p, ansi);
  out += "teleindication (changed groups marked)\n";
  out += p.yx_known ? yx_grid(p.yx, &p.yx_changed, ansi) : "  not polled yet\n";
  out += "energy\n" + energy_rows(p);
  out += fmt::format("SOE (latest {} of {})\n", p.recent_soe.size(), p.soe_total) + soe_rows(p);
  out += stats_line(stats);
  out +=
      "last error: " + (stats.last_error.empty() ? std::string("none") : stats.last_error) + "\n";
  return out;
}

}  // namespace kzm
