// SPDX-License-Identifier: MIT
// Event storms: bursts of teleindication changes over many outstations at once, each
// change a change record and an SOE record as the plant makes them. A storm switches, on
// each outstation it names, `count` times one of its points in turn, the k-th switch
// k * spread / count milliseconds after the start. Each worker runs the part of a storm
// whose plants it steps, from a timer of its own, and at most kSlice switches at a time
// before the channels get their turn again: a storm larger than the workers can carry
// lasts longer than its spread instead of holding up the station.
#ifndef ZELHOST_API_STORM_H
#define ZELHOST_API_STORM_H

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include <asio/steady_timer.hpp>

#include "api/station_parts.h"

namespace zelhost {

struct StormTarget {
  Simulation *plant;
  std::vector<int> points;  // teleindication application numbers, switched in turn
};

struct StormProgress {
  uint64_t id = 0;
  size_t outstations = 0;
  int count = 0;
  int spread_ms = 0;
  uint64_t done = 0;  // switches made so far
  uint64_t total = 0;
};

class Storms {
 public:
  static constexpr int kSlice = 2048;
  static constexpr int kMaxRunning = 8;  // storms at once

  explicit Storms(const StationParts &parts);
  ~Storms();
  Storms(const Storms &) = delete;
  Storms &operator=(const Storms &) = delete;

  // Hands every worker its part; the storm's id, or 0 when kMaxRunning storms run already.
  // `targets` by outstation index.
  uint64_t start(std::vector<std::pair<size_t, StormTarget>> targets, int count, int spread_ms);
  // The storms not yet over; nothing when a worker did not answer in time.
  std::optional<std::vector<StormProgress>> progress();
  // Ends every storm where it stands.
  void cancel();

 private:
  struct Part;
  class OnWorker;
  const StationParts &parts_;
  std::vector<std::unique_ptr<OnWorker>> workers_;
  std::atomic<uint64_t> ids_ = 0;
  std::atomic<int> running_ = 0;
};

}  // namespace zelhost

#endif  // ZELHOST_API_STORM_H
