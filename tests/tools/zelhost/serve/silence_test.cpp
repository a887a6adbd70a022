// SPDX-License-Identifier: MIT
// The silence watch behind reset reason 1, on its own clock.
#include "serve/silence.h"

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

namespace {

// --- silence -------------------------------------------------------------------------

struct SilenceCase {
  const char *what;
  int64_t wait, interval;
  std::vector<int64_t> frames;  // good frames at these times (link opened at 0)
  std::vector<int64_t> resets;  // expected resets, checked each millisecond up to 200
};

void PrintTo(const SilenceCase &c, std::ostream *os) { *os << c.what; }

class Silence : public ::testing::TestWithParam<SilenceCase> {};

TEST_P(Silence, ResetsAfterTheWaitThenEveryInterval) {
  const SilenceCase &c = GetParam();
  zelhost::SilenceWatch w(c.wait, c.interval);
  w.restart(0);
  std::vector<int64_t> resets;
  size_t f = 0;
  for (int64_t t = 0; t <= 200; ++t) {
    if (f < c.frames.size() && c.frames[f] == t) {
      w.restart(t);
      ++f;
    }
    if (w.due(t)) resets.push_back(t);
  }
  EXPECT_EQ(resets, c.resets);
}

INSTANTIATE_TEST_SUITE_P(
    Parts, Silence,
    ::testing::Values(
        // No WaitSec: never.
        SilenceCase{"off", 0, 30, {}, {}},
        // WaitSec 60, ResetInterval 30.
        SilenceCase{"repeats", 60, 30, {}, {60, 90, 120, 150, 180}},
        // ResetInterval missing: the wait again.
        SilenceCase{"interval defaults to wait", 60, 0, {}, {60, 120, 180}},
        // A good frame puts the next reset a whole wait away, also after resets.
        SilenceCase{"frames restart", 60, 30, {50, 130}, {110, 190}}));

}  // namespace
