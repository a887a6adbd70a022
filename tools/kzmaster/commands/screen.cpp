// SPDX-License-Identifier: MIT
// The page is made of blocks in the order they are shown; the header, the link statistics
// and the last error always stand, the other blocks as long as lines are left, in order.
#include "commands/screen.h"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "render/describe.h"

namespace kzm {
namespace {

// Values a row, by the width at hand.
struct Widths {
  std::size_t yc = 8, dd = 8, yx = 8;
};

Widths widths(const std::optional<TerminalSize>& fit) {
  if (!fit || fit->columns >= 100) return {};
  const std::size_t narrow = fit->columns >= 66 ? 8 : 4;
  return {narrow, 4, fit->columns >= 90 ? std::size_t{8} : std::size_t{4}};
}

// A part of the page. `kind` and `group` name it when it is left out; a block without a
// kind always stands.
struct Block {
  std::string text;
  std::string kind;  // "telemetry", "energy", "teleindication", "SOE"
  int group = -1;
};

std::size_t lines_of(const std::string& text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

std::string mark(const std::string& text, bool changed, bool ansi) {
  if (!changed) return text + " ";
  return ansi ? "\x1b[7m" + text + "\x1b[0m " : text + "*";
}

void telemetry_blocks(const Picture& p, bool ansi, std::size_t per_row, std::vector<Block>& out) {
  out.push_back({p.yc.empty() ? "telemetry\n  none polled\n" : "telemetry\n", ""});
  for (const auto& [group, raw] : p.yc) {
    const auto it = p.yc_changed.find(group);
    std::string text = fmt::format("  group {} (signed readings, positions 0-31)\n", group);
    for (std::size_t row = 0; row < kYcPerGroup; row += per_row) {
      text += fmt::format("   {:2}-{:2} ", row, row + per_row - 1);
      for (std::size_t i = row; i < row + per_row; ++i) {
        const bool changed = it != p.yc_changed.end() && it->second[i];
        text += mark(fmt::format("{:6}", signed12(raw[i])), changed, ansi);
      }
      text += "\n";
    }
    out.push_back({text, "telemetry", group});
  }
}

void energy_blocks(const Picture& p, std::size_t per_row, std::vector<Block>& out) {
  out.push_back({p.dd.empty() ? "energy\n  none polled\n" : "energy\n", ""});
  for (const auto& [group, counters] : p.dd) {
    std::string text = fmt::format("  group {}\n", group);
    for (std::size_t row = 0; row < kDdPerGroup; row += per_row) {
      text += fmt::format("   {:2}-{:2} ", row, row + per_row - 1);
      for (std::size_t i = row; i < row + per_row; ++i) text += fmt::format(" {:10}", counters[i]);
      text += "\n";
    }
    out.push_back({text, "energy", group});
  }
}

void soe_blocks(const Picture& p, std::vector<Block>& out) {
  out.push_back({fmt::format("SOE (latest {} of {})\n", p.recent_soe.size(), p.soe_total) +
                     (p.recent_soe.empty() ? "  none yet\n" : ""),
                 ""});
  // Newest first, so that the oldest are the ones a short terminal leaves out.
  for (auto e = p.recent_soe.rbegin(); e != p.recent_soe.rend(); ++e)
    out.push_back({"  " + soe_line(*e) + "\n", "SOE"});
}

std::string stats_text(const LinkStats& s, bool narrow) {
  return fmt::format(
      "link: requests {}  replies {}  timeouts {}{}malformed {}  retries {}  unexpected {}\n"
      "last error: {}\n",
      s.requests, s.replies, s.timeouts, narrow ? "\n      " : "  ", s.malformed, s.retries,
      s.unexpected, s.last_error.empty() ? std::string("none") : s.last_error);
}

// What was left out, by kind ("telemetry groups 1 2, 3 SOE events"), wrapped to the width.
std::string left_out_note(const std::vector<const Block*>& blocks, const TerminalSize& size) {
  std::vector<std::string> parts;
  std::size_t soe = 0;
  for (const char* kind : {"telemetry", "teleindication", "energy"}) {
    std::string groups;
    for (const Block* b : blocks)
      if (b->kind == kind && b->group >= 0) groups += fmt::format(" {}", b->group);
    const bool whole = std::any_of(blocks.begin(), blocks.end(),
                                   [kind](const Block* b) { return b->kind == kind; });
    if (!groups.empty())
      parts.push_back(fmt::format("{} groups{}", kind, groups));
    else if (whole)
      parts.push_back(kind);
  }
  for (const Block* b : blocks) soe += b->kind == "SOE" ? 1 : 0;
  if (soe > 0) parts.push_back(fmt::format("{} older SOE events", soe));
  std::string note = fmt::format("not shown in {}x{}:", size.columns, size.lines), line = note;
  note.clear();
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const std::string word = " " + parts[i] + (i + 1 < parts.size() ? "," : "");
    if (line.size() + word.size() > size.columns) {
      note += line + "\n";
      line = " ";
    }
    line += word;
  }
  return note + line + "\n";
}

// The blocks in order as long as lines are left for them; the rest is named in a note.
std::string fill(const std::vector<Block>& blocks, const TerminalSize& size, std::size_t room) {
  std::size_t standing = 0, note_lines = 1;
  for (const Block& b : blocks) standing += b.kind.empty() ? lines_of(b.text) : 0;
  for (;;) {
    std::string body;
    std::vector<const Block*> left_out;
    std::size_t left = room - std::min(room, standing + note_lines);
    for (const Block& b : blocks) {
      const std::size_t n = lines_of(b.text);
      if (b.kind.empty()) {
        body += b.text;
      } else if (n <= left) {
        body += b.text;
        left -= n;
      } else {
        left_out.push_back(&b);
      }
    }
    if (left_out.empty()) return body;
    const std::string note = left_out_note(left_out, size);
    if (lines_of(note) <= note_lines) return body + note;
    note_lines = lines_of(note);
  }
}

}  // namespace

std::string render_picture(const Picture& p, const LinkStats& stats, const ScreenHeader& h,
                           bool ansi, std::optional<TerminalSize> fit) {
  const Widths w = widths(fit);
  std::string head =
      fmt::format("kzmaster  {}  station {}  cycle {}  {}\n", h.link, h.addr, h.cycle, h.time);
  head += fmt::format("station time {}   SOE waiting: {}   last reply {:.1f} ms\n",
                      p.station_time ? format_datetime(*p.station_time) : "unknown",
                      p.soe_waiting ? "yes" : "no", stats.last_rtt_ms);
  std::vector<Block> blocks;
  telemetry_blocks(p, ansi, w.yc, blocks);
  blocks.push_back({"teleindication (changed groups marked)\n" +
                        (p.yx_known ? yx_grid(p.yx, &p.yx_changed, ansi, w.yx)
                                    : std::string("  not polled yet\n")),
                    "teleindication"});
  energy_blocks(p, w.dd, blocks);
  soe_blocks(p, blocks);
  const std::string tail = stats_text(stats, fit && fit->columns < 100);
  if (!fit) {
    std::string body;
    for (const Block& b : blocks) body += b.text;
    return head + body + tail;
  }
  // The last line stays empty, so that the page's final newline does not scroll it away.
  const std::size_t fixed = lines_of(head) + lines_of(tail) + 1;
  return head + fill(blocks, *fit, fit->lines - std::min(fit->lines, fixed)) + tail;
}

}  // namespace kzm
