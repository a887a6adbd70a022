// SPDX-License-Identifier: MIT
// What the channels of one worker saw on their lines, for the metrics: the replies by
// function code, how long each took from the arrival of its request's bytes to its
// going out, and the connections dropped for silence. Kept on the worker's thread; a
// reader copies it there.
#ifndef ZELHOST_LINE_STATS_H
#define ZELHOST_LINE_STATS_H

#include <array>
#include <cstddef>
#include <cstdint>

namespace zelhost {

struct LineStats {
  // Upper bounds of the latency buckets, in microseconds; the last bucket has none.
  static constexpr std::array<int64_t, 12> kLatencyBounds_us = {
      50, 100, 250, 500, 1000, 2500, 5000, 10000, 25000, 100000, 250000, 1000000};

  std::array<uint64_t, 256> replies{};  // frames sent, by the function code at offset 4
  std::array<uint64_t, kLatencyBounds_us.size() + 1> latency{};
  int64_t latency_sum_us = 0;
  uint64_t silence_drops = 0;

  void sent(const uint8_t *frame, size_t n) {
    if (n > 4) ++replies[frame[4]];
  }
  void answered_after(int64_t us) {
    size_t b = 0;
    while (b < kLatencyBounds_us.size() && us > kLatencyBounds_us[b]) ++b;
    ++latency[b];
    latency_sum_us += us;
  }
  LineStats &operator+=(const LineStats &o) {
    for (size_t i = 0; i < replies.size(); ++i) replies[i] += o.replies[i];
    for (size_t i = 0; i < latency.size(); ++i) latency[i] += o.latency[i];
    latency_sum_us += o.latency_sum_us;
    silence_drops += o.silence_drops;
    return *this;
  }
};

}  // namespace zelhost

#endif  // ZELHOST_LINE_STATS_H
