// SPDX-License-Identifier: MIT
// Latencies in a log-linear histogram: exact below 128 ns, then 64 buckets per doubling,
// so a percentile read from it is within 1.6 % of the sample's value. Fixed size, no
// allocation per sample; histograms of several threads add up.
#pragma once

#include <array>
#include <cstdint>

namespace kzm::load {

class Histogram {
 public:
  void add(std::uint64_t ns);
  void merge(const Histogram& other);
  std::uint64_t count() const { return count_; }
  std::uint64_t max_ns() const { return max_; }
  // The value below which the fraction `q` (0 to 1) of the samples lie; 0 when empty.
  std::uint64_t quantile_ns(double q) const;

 private:
  static constexpr int kExact = 128;
  static constexpr int kPerDoubling = 64;
  static constexpr int kBuckets = kExact + 57 * kPerDoubling;  // up to 2^64 ns

  static int bucket(std::uint64_t ns);
  static std::uint64_t middle(int bucket);

  std::array<std::uint64_t, kBuckets> counts_{};
  std::uint64_t count_ = 0;
  std::uint64_t max_ = 0;
};

}  // namespace kzm::load
