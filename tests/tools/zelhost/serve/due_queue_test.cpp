// SPDX-License-Identifier: MIT
// The worker's schedule: items come out in the order of their times, once each, and only
// when due; an item moved or taken out is where it was put last.
#include "serve/due_queue.h"

#include <vector>

#include <gtest/gtest.h>

namespace {

using zelhost::DueQueue;
using zelhost::kNever;

std::vector<size_t> pop_all(DueQueue &q, int64_t now) {
  std::vector<size_t> out;
  while (std::optional<size_t> i = q.pop_due(now)) out.push_back(*i);
  return out;
}

TEST(DueQueue, TakesWhatIsDueInTimeOrderAfterMovesAndRemovals) {
  DueQueue q;
  q.resize(8);
  const int64_t times[8] = {50, 10, 70, 30, 90, 20, 60, 40};
  for (size_t i = 0; i < 8; ++i) q.set(i, times[i]);
  q.set(4, 5);       // earlier
  q.set(1, 65);      // later
  q.set(6, kNever);  // out
  EXPECT_EQ(q.next_ms(), 5);
  EXPECT_EQ(pop_all(q, 4), std::vector<size_t>{}) << "nothing is due before its time";
  EXPECT_EQ(pop_all(q, 50), (std::vector<size_t>{4, 5, 3, 7, 0}));
  EXPECT_EQ(q.at(0), kNever) << "a taken item is due no more";
  EXPECT_EQ(pop_all(q, 1000), (std::vector<size_t>{1, 2}));
  EXPECT_EQ(q.next_ms(), kNever);
}

TEST(DueQueue, TimesRoundUpToTheTickSoThatTheyShareAWakeUp) {
  struct Case {
    int64_t ms, tick, aligned;
  } cases[] = {{0, 10, 0},   {1, 10, 10}, {10, 10, 10},
               {11, 10, 20}, {7, 1, 7},   {kNever, 10, kNever}};
  for (const Case &c : cases) EXPECT_EQ(zelhost::align_up(c.ms, c.tick), c.aligned) << c.ms;
}

}  // namespace
