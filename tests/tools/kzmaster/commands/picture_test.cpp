// SPDX-License-Identifier: MIT
// The polling picture: changed teleindication from telemetry replies lands in the grid and
// is marked for the cycle, as are values that moved.
#include "render/picture.h"

#include <gtest/gtest.h>

#include "codec/decode.h"
#include "codec/frame.h"
#include "commands/screen.h"

namespace kzm {
namespace {

Decoded reply(std::uint8_t code, Bytes data) {
  return decode(make_frame(code, 1, data), Direction::reply);
}

Decoded telemetry(std::uint8_t group, std::uint8_t first, Bytes changed) {
  Bytes data{0x00, group, first};
  data.resize(2 + 48);
  data.insert(data.end(), changed.begin(), changed.end());
  return reply(kFcTelemetry, data);
}

TEST(Picture, ChangedTeleindicationIsAppliedAndMarked) {
  Picture p;
  Bytes all(1 + kYxGroups, 0);
  all[1 + 4] = 0x01;
  p.apply(reply(kFcAllYx, all));
  p.apply(telemetry(0, 10, {0x04, 0x40, 0xC8, 0xFF}));  // group 200 lies beyond the grid
  EXPECT_EQ(p.yx[4], 0x40);
  EXPECT_TRUE(p.yx_changed[4]);
  EXPECT_FALSE(p.yx_changed[5]);
  EXPECT_EQ(p.yc.at(0)[0], 10);

  p.begin_cycle();
  EXPECT_FALSE(p.yx_changed[4]);
  p.apply(telemetry(0, 11, {}));
  EXPECT_TRUE(p.yc_changed.at(0)[0]);
  EXPECT_FALSE(p.yc_changed.at(0)[1]);
  // An all-teleindication reply that differs marks the group as well.
  all[1 + 4] = 0x00;
  p.apply(reply(kFcAllYx, all));
  EXPECT_TRUE(p.yx_changed[4]);
}

TEST(Picture, SoeFlagAndEventsAreKept) {
  Picture p;
  p.apply(reply(kFcSoe, {0x01}));
  EXPECT_TRUE(p.soe_waiting);
  Bytes events{0x00};
  for (int i = 0; i < 12; ++i) {  // as many as one reply holds
    const std::uint8_t e[20] = {26, 3, 5, 14, 7, 9, 0, 0, 4, static_cast<std::uint8_t>(i % 8), 1};
    events.insert(events.end(), e, e + 20);
  }
  p.apply(reply(kFcSoe, events));
  EXPECT_FALSE(p.soe_waiting);
  EXPECT_EQ(p.soe_total, 12u);
  EXPECT_EQ(p.recent_soe.back().position, 3);
}

TEST(Screen, ShowsEveryPartAndMarksChanges) {
  Picture p;
  p.apply(reply(kFcTimeSync, {0x00, 26, 3, 5, 14, 7, 9}));
  p.apply(reply(kFcAllYx, Bytes(1 + kYxGroups, 0)));
  p.apply(telemetry(2, 5, {0x07, 0x01}));
  LinkStats stats;
  stats.timeouts = 2;
  stats.last_error = "no answer within 100 ms";
  const std::string plain = render_picture(p, stats, {"127.0.0.1:1", 1, 3, "now"}, false);
  for (const char* part : {"cycle 3", "2026-03-05 14:07:09", "group 2", "1.......*", "timeouts 2",
                           "last error: no answer within 100 ms", "energy", "SOE"})
    EXPECT_NE(plain.find(part), std::string::npos) << part << "\n" << plain;
  const std::string ansi = render_picture(p, stats, {"127.0.0.1:1", 1, 3, "now"}, true);
  EXPECT_NE(ansi.find("\x1b[7m1.......\x1b[0m"), std::string::npos) << ansi;
}

// Every section heading has a line of its own under it.
void expect_no_empty_heading(const std::string& page) {
  for (const char* heading : {"telemetry\n", "energy\n", "SOE (latest", "SOE\n"}) {
    for (auto at = page.find(std::string("\n") + heading); at != std::string::npos;
         at = page.find(std::string("\n") + heading, at + 1)) {
      const auto next = page.find('\n', at + 1) + 1;
      EXPECT_EQ(page.compare(next, 2, "  "), 0) << heading << " stands over nothing:\n" << page;
    }
  }
}

// What `poll` gathers by default (three telemetry groups, two energy groups, every
// teleindication group set, a full SOE reply) on terminals of 80 columns and more: every
// line fits, and what is left out is named.
TEST(Screen, FitsTheTerminalAndNamesWhatIsLeftOut) {
  Picture p;
  p.apply(reply(kFcTimeSync, {0x00, 26, 3, 5, 14, 7, 9}));
  p.apply(reply(kFcAllYx, Bytes(1 + kYxGroups, 0x81)));
  for (std::uint8_t g = 0; g < 3; ++g) p.apply(telemetry(g, 0xFF, {}));
  for (std::uint8_t g = 0; g < 2; ++g) {
    Bytes counters{0x00, g};
    counters.resize(2 + 64, 0xFF);
    p.apply(reply(kFcEnergy, counters));
  }
  Bytes events{0x00};
  for (int i = 0; i < 12; ++i) {
    const std::uint8_t e[20] = {26, 3, 5, 14, 7, 9, 0, 0, 4, static_cast<std::uint8_t>(i % 8), 1};
    events.insert(events.end(), e, e + 20);
  }
  p.apply(reply(kFcSoe, events));
  LinkStats stats;
  stats.last_error = "no answer within 2000 ms";
  struct Row {
    TerminalSize size;
    bool everything;
  };
  for (const Row& row : {Row{{80, 24}, false}, Row{{80, 15}, false}, Row{{200, 120}, true}}) {
    const std::string page =
        render_picture(p, stats, {"127.0.0.1:20480", 1, 7, "now"}, false, row.size);
    std::size_t lines = 0, at = 0;
    for (auto nl = page.find('\n'); nl != std::string::npos; nl = page.find('\n', at)) {
      EXPECT_LE(nl - at, row.size.columns) << page.substr(at, nl - at);
      ++lines;
      at = nl + 1;
    }
    EXPECT_LT(lines, row.size.lines) << page;
    EXPECT_NE(page.find("last error: no answer within 2000 ms"), std::string::npos) << page;
    EXPECT_EQ(page.find("not shown in") == std::string::npos, row.everything) << page;
    expect_no_empty_heading(page);
  }
  // The grid has the first half of the lines, cut short rather than left out; the SOE
  // events wait for it.
  const std::string small =
      render_picture(p, stats, {"127.0.0.1:20480", 1, 7, "now"}, false, TerminalSize{80, 24});
  EXPECT_NE(small.find("      0  1......1  1......1"), std::string::npos) << small;
  EXPECT_NE(small.find("not shown in 80x24: telemetry groups 1 2, teleindication groups 32 to "
                       "193,\n  energy groups 0 1, 12 older SOE events\n"),
            std::string::npos)
      << small;
}

// A station of a few teleindication groups at 80 x 24: the grid stands between the
// telemetry groups that fit; one group left out is named as one.
TEST(Screen, KeepsASmallGridAndNamesOneGroupAsOne) {
  Picture p;
  Bytes all(1 + kYxGroups, 0);
  for (std::size_t g = 0; g < 4; ++g) all[1 + g] = 0x24;
  p.apply(reply(kFcAllYx, all));
  for (std::uint8_t g = 0; g < 3; ++g) p.apply(telemetry(g, 0x10, {}));
  const std::string page =
      render_picture(p, LinkStats{}, {"127.0.0.1:20480", 1, 2, "now"}, false, TerminalSize{80, 24});
  EXPECT_NE(page.find("teleindication (changed groups marked)\n"), std::string::npos) << page;
  EXPECT_NE(page.find("      4  to group 193: all clear"), std::string::npos) << page;
  EXPECT_NE(page.find("not shown in 80x24: telemetry group 2\n"), std::string::npos) << page;
  expect_no_empty_heading(page);
}

}  // namespace
}  // namespace kzm
