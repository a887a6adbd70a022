// SPDX-License-Identifier: MIT
// The page is made of blocks in the order they are shown; the header, the link statistics
// and the last error always stand, the other blocks as long as lines are left, in order.
#include "commands/screen.h"

#include <algorithm>
#include <limits>
#include <string_view>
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

// A part of the page. `kind` and the groups name it when it is left out; a block without a
// kind always stands. A heading stands above the first block shown of its section, and
// not at all when none is.
struct Block {
  std::string text;
  std::string kind;           // "telemetry", "energy", "teleindication", "SOE"
  int first = -1, last = -1;  // the groups it shows
  std::string heading = {};
  bool nothing = false;  // it says only that there is nothing to show: left out when fitting
};

std::size_t lines_of(const std::string& text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

std::string mark(const std::string& text, bool changed, bool ansi) {
  if (!changed) return text + " ";
  return ansi ? "\x1b[7m" + text + "\x1b[0m " : text + "*";
}

void telemetry_blocks(const Picture& p, bool ansi, std::size_t per_row, std::vector<Block>& out) {
  if (p.yc.empty()) out.push_back({"telemetry\n  none polled\n", "", -1, -1, {}, true});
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
    out.push_back({text, "telemetry", group, group, "telemetry\n"});
  }
}

// Row by row, so that a short terminal shows the grid's first rows rather than none.
void teleindication_blocks(const Picture& p, bool ansi, std::size_t per_row,
                           std::vector<Block>& out) {
  if (!p.yx_known) {
    out.push_back({"teleindication\n  not polled yet\n", "", -1, -1, {}, true});
    return;
  }
  const std::string heading = "teleindication (changed groups marked)\n" + yx_grid_heading(per_row);
  for (YxRow& row : yx_grid_rows(p.yx, &p.yx_changed, ansi, per_row))
    out.push_back({std::move(row.text), "teleindication", static_cast<int>(row.first),
                   static_cast<int>(row.last), heading});
}

void energy_blocks(const Picture& p, std::size_t per_row, std::vector<Block>& out) {
  if (p.dd.empty()) out.push_back({"energy\n  none polled\n", "", -1, -1, {}, true});
  for (const auto& [group, counters] : p.dd) {
    std::string text = fmt::format("  group {}\n", group);
    for (std::size_t row = 0; row < kDdPerGroup; row += per_row) {
      text += fmt::format("   {:2}-{:2} ", row, row + per_row - 1);
      for (std::size_t i = row; i < row + per_row; ++i) text += fmt::format(" {:10}", counters[i]);
      text += "\n";
    }
    out.push_back({text, "energy", group, group, "energy\n"});
  }
}

void soe_blocks(const Picture& p, std::vector<Block>& out) {
  if (p.recent_soe.empty()) out.push_back({"SOE\n  none yet\n", "", -1, -1, {}, true});
  const std::string heading =
      fmt::format("SOE (latest {} of {})\n", p.recent_soe.size(), p.soe_total);
  // Newest first, so that the oldest are the ones a short terminal leaves out.
  for (auto e = p.recent_soe.rbegin(); e != p.recent_soe.rend(); ++e)
    out.push_back({"  " + soe_line(*e) + "\n", "SOE", -1, -1, heading});
}

std::string stats_text(const LinkStats& s, bool narrow) {
  return fmt::format(
      "link: requests {}  replies {}  timeouts {}{}malformed {}  retries {}  unexpected {}\n"
      "last error: {}\n",
      s.requests, s.replies, s.timeouts, narrow ? "\n      " : "  ", s.malformed, s.retries,
      s.unexpected, s.last_error.empty() ? std::string("none") : s.last_error);
}

// What was left out, by kind ("telemetry groups 1 2, 3 older SOE events"), wrapped to the
// width.
std::string left_out_note(const std::vector<const Block*>& blocks, const TerminalSize& size) {
  std::vector<std::string> parts;
  for (const char* kind : {"telemetry", "teleindication", "energy"}) {
    std::vector<const Block*> of;
    for (const Block* b : blocks)
      if (b->kind == kind) of.push_back(b);
    if (of.empty()) continue;
    if (of.front()->first < 0) {
      parts.push_back(kind);
    } else if (of.front()->last != of.front()->first) {  // rows of groups: the rest of them
      parts.push_back(fmt::format("{} groups {} to {}", kind, of.front()->first, of.back()->last));
    } else {
      std::string groups;
      for (const Block* b : of) groups += fmt::format(" {}", b->first);
      parts.push_back(fmt::format("{} group{}{}", kind, of.size() == 1 ? "" : "s", groups));
    }
  }
  const auto soe = static_cast<std::size_t>(
      std::count_if(blocks.begin(), blocks.end(), [](const Block* b) { return b->kind == "SOE"; }));
  if (soe > 0) parts.push_back(count_of(soe, "older SOE event"));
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

// The order in which the parts get lines: the first rows of the teleindication grid, up
// to half the lines, then telemetry, energy, the grid's other rows and last the SOE
// events, which get none while a row of the grid waits.
enum Rank { kGridFirst, kTelemetry, kEnergy, kGridRest, kSoe, kRanks };

std::vector<int> ranks(const std::vector<Block>& blocks, std::size_t lines) {
  std::vector<int> rank(blocks.size(), -1);
  std::size_t grid = 0;
  bool rest = false;
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    const Block& b = blocks[i];
    if (b.kind == "teleindication") {
      grid += lines_of(b.text) + (grid == 0 ? lines_of(b.heading) : 0);
      rest = rest || grid > lines / 2;
      rank[i] = rest ? kGridRest : kGridFirst;
    } else if (!b.kind.empty()) {
      rank[i] = b.kind == "telemetry" ? kTelemetry : b.kind == "energy" ? kEnergy : kSoe;
    }
  }
  return rank;
}

// Which blocks get the lines, by rank; a section's heading costs its lines once.
std::vector<bool> allocate(const std::vector<Block>& blocks, std::size_t left) {
  const std::vector<int> rank = ranks(blocks, left);
  std::vector<bool> shown(blocks.size(), false);
  std::vector<std::string_view> headed;
  bool grid_waits = false;
  for (int r = 0; r < kRanks; ++r) {
    for (std::size_t i = 0; i < blocks.size(); ++i) {
      const Block& b = blocks[i];
      if (rank[i] != r || (grid_waits && (r == kGridRest || r == kSoe))) continue;
      const bool new_heading =
          !b.heading.empty() && std::find(headed.begin(), headed.end(), b.heading) == headed.end();
      const std::size_t n = lines_of(b.text) + (new_heading ? lines_of(b.heading) : 0);
      if (n > left) {
        grid_waits = grid_waits || b.kind == "teleindication";
        continue;
      }
      if (new_heading) headed.push_back(b.heading);
      shown[i] = true;
      left -= n;
    }
  }
  return shown;
}

// The blocks that get lines, in their order, each section's heading above its first block
// shown; the rest is named in a note.
std::string fill(const std::vector<Block>& blocks, const TerminalSize& size, std::size_t room) {
  std::size_t standing = 0, note_lines = 1;
  for (const Block& b : blocks) standing += b.kind.empty() ? lines_of(b.text) : 0;
  for (;;) {
    const std::vector<bool> shown = allocate(blocks, room - std::min(room, standing + note_lines));
    std::string body;
    std::vector<const Block*> left_out;
    std::vector<std::string_view> headed;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
      const Block& b = blocks[i];
      if (!b.kind.empty() && !shown[i]) {
        left_out.push_back(&b);
        continue;
      }
      if (!b.heading.empty() &&
          std::find(headed.begin(), headed.end(), b.heading) == headed.end()) {
        body += b.heading;
        headed.push_back(b.heading);
      }
      body += b.text;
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
  if (!h.note.empty())
    head += (fit && h.note.size() > fit->columns ? h.note.substr(0, fit->columns) : h.note) + "\n";
  std::vector<Block> blocks;
  telemetry_blocks(p, ansi, w.yc, blocks);
  teleindication_blocks(p, ansi, w.yx, blocks);
  energy_blocks(p, w.dd, blocks);
  soe_blocks(p, blocks);
  const std::string tail = stats_text(stats, fit && fit->columns < 100);
  if (!fit) return head + fill(blocks, {}, std::numeric_limits<std::size_t>::max()) + tail;
  std::erase_if(blocks, [](const Block& b) { return b.nothing; });
  // The last line stays empty, so that the page's final newline does not scroll it away.
  const std::size_t fixed = lines_of(head) + lines_of(tail) + 1;
  return head + fill(blocks, *fit, fit->lines - std::min(fit->lines, fixed)) + tail;
}

}  // namespace kzm
