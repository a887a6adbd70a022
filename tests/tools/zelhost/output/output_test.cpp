// SPDX-License-Identifier: MIT
// The monitor line that other tools read, and the folding of repeated lines.
#include "output/output.h"

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include <standin/host.h>

#include "output/repeat_fold.h"

namespace {

// --- monitor line --------------------------------------------------------------------------

TEST(Parts, MonitorLineHasTimeChannelDirectionHexAndDescription) {
  setenv("TZ", "UTC", 1);
  tzset();
  auto t = std::chrono::system_clock::time_point(std::chrono::milliseconds(1772719629250));
  EXPECT_EQ(zelhost::monitor_line(t, 3, standin::Direction::rx,
                                  {0xEB, 0x90, 0x04, 0x00, 0xA3, 0x01, 0xA8, 0x00}, "全遥信"),
            "2026-03-05 14:07:09.250 chan=3 rx EB 90 04 00 A3 01 A8 00 | 全遥信");
  EXPECT_EQ(zelhost::monitor_line(t, 12, standin::Direction::tx, {0x0A}, ""),
            "2026-03-05 14:07:09.250 chan=12 tx 0A | ");
}

// --- folding of repeated lines --------------------------------------------------------

struct FoldCase {
  const char *what;
  std::vector<std::tuple<int, int, const char *>> lines;  // at ms, channel, text
  std::vector<std::string> written;  // "chan text", "chan *N" for a summary of N
};
void PrintTo(const FoldCase &c, std::ostream *os) { *os << c.what; }

class Fold : public ::testing::TestWithParam<FoldCase> {};

// Window 100 ms; the summaries whose window passed are looked for before every line, and
// whatever is left is written at the end.
TEST_P(Fold, WritesEachLineOnceAndCountsTheRest) {
  using zelhost::RepeatFold;
  RepeatFold fold(std::chrono::milliseconds(100));
  const RepeatFold::Clock::time_point zero{};
  std::vector<std::string> written;
  auto summary = [&](const RepeatFold::Summary &s) {
    written.push_back(std::to_string(s.chanNo) + " *" + std::to_string(s.count));
  };
  for (const auto &[at, chan, text] : GetParam().lines) {
    const auto now = zero + std::chrono::milliseconds(at);
    for (const auto &s : fold.expired(now)) summary(s);
    std::optional<RepeatFold::Summary> before;
    bool write = fold.admit(chan, spdlog::level::err, text, true, now, before);
    if (before) summary(*before);
    if (write) written.push_back(std::to_string(chan) + " " + text);
  }
  for (const auto &s : fold.flush()) summary(s);
  EXPECT_EQ(written, GetParam().written);
}

INSTANTIATE_TEST_SUITE_P(
    Parts, Fold,
    ::testing::Values(FoldCase{"a run, then another line",
                               {{0, 1, "a"}, {10, 1, "a"}, {20, 1, "a"}, {30, 1, "b"}},
                               {"1 a", "1 *2", "1 b"}},
                      // A flood gives one summary a window, the first once the window has passed.
                      FoldCase{
                          "a flood over windows",
                          {{0, 1, "a"}, {50, 1, "a"}, {99, 1, "a"}, {150, 1, "a"}, {240, 1, "a"}},
                          {"1 a", "1 *2", "1 *2"}},
                      FoldCase{"channels fold apart",
                               {{0, 1, "a"}, {1, 2, "a"}, {2, 1, "a"}, {3, 2, "b"}},
                               {"1 a", "2 a", "2 b", "1 *1"}},
                      FoldCase{"the same line after the window is written again",
                               {{0, 1, "a"}, {200, 1, "a"}},
                               {"1 a", "1 a"}},
                      FoldCase{"different lines are never folded",
                               {{0, 3, "a"}, {1, 3, "b"}, {2, 3, "a"}},
                               {"3 a", "3 b", "3 a"}}));

}  // namespace
