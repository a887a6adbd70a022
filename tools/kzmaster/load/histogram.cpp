// SPDX-License-Identifier: MIT
#include "load/histogram.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace kzm::load {

// From 128 on, the top seven bits of a value choose its bucket: a doubling 2^h to
// 2^(h+1) is split into 64 buckets of 2^(h-6) each.
int Histogram::bucket(std::uint64_t ns) {
  if (ns < kExact) return static_cast<int>(ns);
  const int shift = static_cast<int>(std::bit_width(ns)) - 7;  // 1 for 128 to 255
  const auto top = static_cast<int>(ns >> shift);              // 64 to 127
  return kExact + (shift - 1) * kPerDoubling + (top - kPerDoubling);
}

std::uint64_t Histogram::middle(int bucket) {
  if (bucket < kExact) return static_cast<std::uint64_t>(bucket);
  const int shift = (bucket - kExact) / kPerDoubling + 1;
  const auto top = static_cast<std::uint64_t>((bucket - kExact) % kPerDoubling + kPerDoubling);
  return (top << shift) + (std::uint64_t{1} << shift) / 2;
}

void Histogram::add(std::uint64_t ns) {
  ++counts_[static_cast<std::size_t>(bucket(ns))];
  ++count_;
  max_ = std::max(max_, ns);
}

void Histogram::merge(const Histogram& other) {
  for (std::size_t i = 0; i < counts_.size(); ++i) counts_[i] += other.counts_[i];
  count_ += other.count_;
  max_ = std::max(max_, other.max_);
}

std::uint64_t Histogram::quantile_ns(double q) const {
  if (count_ == 0) return 0;
  const auto rank = std::max<std::uint64_t>(
      1,
      static_cast<std::uint64_t>(std::ceil(std::clamp(q, 0.0, 1.0) * static_cast<double>(count_))));
  std::uint64_t seen = 0;
  for (int b = 0; b < kBuckets; ++b) {
    seen += counts_[static_cast<std::size_t>(b)];
    if (seen >= rank) return std::min(middle(b), max_);
  }
  return max_;
}

}  // namespace kzm::load
