// SPDX-License-Identifier: MIT
// The parts of `kzmaster load` that need no line: the latency histogram's percentiles and
// the request mix.
#include <algorithm>
#include <random>

#include <gtest/gtest.h>

#include "load/histogram.h"
#include "load/mix.h"

namespace kzm::load {
namespace {

TEST(LoadHistogram, PercentilesStayWithinTheBucketPrecision) {
  std::mt19937_64 rng(5);
  std::vector<std::uint64_t> samples;
  // Latencies from 50 ns to 50 ms, spread over many doublings.
  std::uniform_real_distribution<double> exponent(1.7, 7.7);
  Histogram a, b;
  for (int i = 0; i < 20000; ++i) {
    const auto ns = static_cast<std::uint64_t>(std::pow(10.0, exponent(rng)));
    samples.push_back(ns);
    (i % 2 ? a : b).add(ns);
  }
  a.merge(b);
  std::sort(samples.begin(), samples.end());
  ASSERT_EQ(a.count(), samples.size());
  EXPECT_EQ(a.max_ns(), samples.back());
  for (double q : {0.001, 0.5, 0.9, 0.99, 0.999}) {
    const auto exact = static_cast<double>(samples[static_cast<size_t>(q * 20000) - 1]);
    EXPECT_NEAR(static_cast<double>(a.quantile_ns(q)), exact, exact * 0.016 + 1) << q;
  }
}

TEST(LoadHistogram, SmallValuesAreExactAndNoneIsZero) {
  Histogram h;
  EXPECT_EQ(h.quantile_ns(0.5), 0u);
  for (std::uint64_t ns : {3, 3, 7, 90}) h.add(ns);
  EXPECT_EQ(h.quantile_ns(0.5), 3u);
  EXPECT_EQ(h.quantile_ns(0.75), 7u);
  EXPECT_EQ(h.quantile_ns(1.0), 90u);
}

TEST(LoadMix, WeightsSpreadThroughTheCycle) {
  std::string error;
  const auto mix = parse_mix("yc=4,soe,sync=2", error);
  ASSERT_TRUE(mix) << error;
  ASSERT_EQ(mix->cycle.size(), 7u);
  EXPECT_EQ(std::count(mix->cycle.begin(), mix->cycle.end(), Kind::telemetry), 4);
  EXPECT_EQ(std::count(mix->cycle.begin(), mix->cycle.end(), Kind::time_sync), 2);
  // Never two of the rarer kinds side by side, never more than two telemetry in a row.
  for (size_t i = 1; i < mix->cycle.size(); ++i)
    EXPECT_FALSE(mix->cycle[i] != Kind::telemetry && mix->cycle[i] == mix->cycle[i - 1]) << i;
  // Telemetry requests go through the groups; each connection starts elsewhere.
  Mix groups = *parse_mix("yc", error);
  groups.yc_groups = {4, 9};
  EXPECT_EQ(request_of(groups, 1, 0, 0)[6], 4);
  EXPECT_EQ(request_of(groups, 1, 1, 0)[6], 9);
  EXPECT_EQ(request_of(groups, 1, 0, 1)[6], 9);
}

TEST(LoadMix, NamesAndWeightsAreChecked) {
  std::string error;
  EXPECT_FALSE(parse_mix("yc,bogus", error));
  EXPECT_EQ(error, "yc, allyx, dd, soe or sync, got \"bogus\"");
  EXPECT_FALSE(parse_mix("yc=0", error));
  EXPECT_EQ(error, "a weight from 1 to 1000, got \"0\"");
  EXPECT_FALSE(parse_mix("", error));
}

}  // namespace
}  // namespace kzm::load
