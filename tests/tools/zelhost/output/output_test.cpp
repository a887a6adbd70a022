// SPDX-License-Identifier: MIT
// The monitor line that other tools read, the folding of repeated lines and the rate
// limits of log lines.
#include "output/output.h"

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <string>
#include <tuple>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <standin/host.h>

#include "output/rate_limit.h"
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

// --- rate limits ------------------------------------------------------------------------

struct RateCase {
  const char *what;
  std::vector<std::tuple<int, int, std::string>> lines;  // at ms, channel, kind
  size_t written;
  std::vector<std::string> summaries;  // "chan kind *N over ms", "others" for the shared kind
};
void PrintTo(const RateCase &c, std::ostream *os) { *os << c.what; }

class Rate : public ::testing::TestWithParam<RateCase> {};

// 10 lines a second, a burst of 2; summaries looked for before every line, the rest at the
// end.
TEST_P(Rate, WritesTheBurstAndTheRateAndSumsUpTheRest) {
  using zelhost::RateLimit;
  RateLimit limit({.rate = 10, .burst = 2});
  const RateLimit::Clock::time_point zero{};
  size_t written = 0;
  std::vector<std::string> summaries;
  auto summary = [&](const RateLimit::Summary &s) {
    summaries.push_back(
        fmt::format("{} {} *{} over {}", s.chanNo, s.kind.empty() ? "others" : s.kind, s.count,
                    std::chrono::duration_cast<std::chrono::milliseconds>(s.over).count()));
  };
  for (const auto &[at, chan, kind] : GetParam().lines) {
    const auto now = zero + std::chrono::milliseconds(at);
    for (const auto &s : limit.expired(now)) summary(s);
    if (limit.admit(chan, kind, false, spdlog::level::warn, now)) ++written;
  }
  for (const auto &s : limit.flush()) summary(s);
  EXPECT_EQ(written, GetParam().written);
  EXPECT_EQ(summaries, GetParam().summaries);
}

std::vector<std::tuple<int, int, std::string>> every(int from, int to, int step_ms) {
  std::vector<std::tuple<int, int, std::string>> out;
  for (int at = from; at < to; at += step_ms) out.emplace_back(at, 1, "a");
  return out;
}

// Sixteen kinds of their own on channel 1 and two more, which share a bucket; then a line
// of each of those two and one of the first kind, which has a token left.
std::vector<std::tuple<int, int, std::string>> many_kinds() {
  std::vector<std::tuple<int, int, std::string>> out;
  for (size_t k = 0; k < zelhost::RateLimit::kKindsPerChannel + 2; ++k)
    out.emplace_back(0, 1, "k" + std::to_string(k));
  out.emplace_back(1, 1, "k17");
  out.emplace_back(2, 1, "k16");
  out.emplace_back(3, 1, "k0");
  return out;
}

// A line every 50 ms: the burst and the line at 100 ms, then one each 100 ms.
INSTANTIATE_TEST_SUITE_P(
    Parts, Rate,
    ::testing::Values(RateCase{"a flood", every(0, 2000, 50), 21, {"1 a *19 over 1800"}},
                      RateCase{"a kind quiet for a second is summed up then",
                               {{0, 1, "a"}, {1, 1, "a"}, {2, 1, "a"}, {3, 1, "a"}, {1004, 2, "b"}},
                               3,
                               {"1 a *2 over 1"}},
                      RateCase{"a flood that goes on is summed up every ten seconds",
                               every(0, 10500, 50),
                               106,
                               {"1 a *100 over 9900", "1 a *4 over 300"}},
                      RateCase{"kinds and channels have buckets of their own",
                               {{0, 1, "a"}, {0, 1, "a"}, {0, 1, "a"}, {0, 1, "b"}, {0, 2, "a"}},
                               4,
                               {"1 a *1 over 0"}},
                      RateCase{"kinds past the bound share one bucket",
                               many_kinds(),
                               19,
                               {"1 others *2 over 1"}}));

TEST(RateParts, NoLimitWritesEverything) {
  zelhost::RateLimit limit({.rate = 0, .burst = 1});
  for (int i = 0; i < 1000; ++i) EXPECT_TRUE(limit.admit(1, "a", false, spdlog::level::err, {}));
  EXPECT_TRUE(limit.flush().empty());
}

TEST(RateParts, AHostsKindIsItsTextWithNumbersAsHashes) {
  using zelhost::RateLimit;
  EXPECT_EQ(RateLimit::kind_of("refused a master from 127.0.0.1:41234: not in the list"),
            "refused a master from #.#.#.#:#: not in the list");
  EXPECT_EQ(RateLimit::kind_of("[::1]:80"), "[::#]:#");
  // Cut at its length, never inside a character.
  const std::string long_text(RateLimit::kKindBytes - 1, 'x');
  EXPECT_EQ(RateLimit::kind_of(long_text + "电"), long_text);
  EXPECT_EQ(RateLimit::kind_of(long_text.substr(2) + "电"), long_text.substr(2) + "电");
}

TEST(RateParts, TheSummarySaysHowManyOfWhichKindOverHowLong) {
  zelhost::RateLimit limit({.rate = 2.5, .burst = 3});
  const zelhost::RateLimit::Summary s{
      1, spdlog::level::warn, "k", false, 1234, std::chrono::milliseconds(4560)};
  EXPECT_EQ(limit.text(s, "shown kind"),
            "suppressed 1234 lines of the kind \"shown kind\" over 4.6 s (log rate limit 2.5 "
            "lines/s, burst 3)");
  const zelhost::RateLimit::Summary others{1, spdlog::level::warn, "", false, 1, {}};
  EXPECT_EQ(limit.text(others, ""),
            "suppressed 1 line of further kinds (past 16 on the channel) over 0.0 s (log rate "
            "limit 2.5 lines/s, burst 3)");
}

}  // namespace
