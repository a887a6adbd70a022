// SPDX-License-Identifier: MIT
// A fault put on a channel's line on purpose, to see what a master makes of it: the line
// down (the master is dropped and every new connection with it; nothing is read or
// sent), each frame to the master held back for a delay, and bytes dropped or altered at
// a rate in either direction. Clearing it gives the plain line back. Lives on the
// channel's thread; a frame held back goes out through `deliver` from the timer there.
#ifndef ZELHOST_LINE_FAULT_H
#define ZELHOST_LINE_FAULT_H

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>

namespace zelhost {

struct FaultSettings {
  bool down = false;
  int delay_ms = 0;         // added before each frame to the master
  double drop_rate = 0;     // chance of each byte to be lost, both ways
  double corrupt_rate = 0;  // chance of each byte to be altered, both ways
  uint32_t seed = 1;        // of the byte choices, so a run can be repeated
  bool any() const { return down || delay_ms > 0 || drop_rate > 0 || corrupt_rate > 0; }
};

struct FaultCounts {
  uint64_t dropped = 0;    // bytes
  uint64_t corrupted = 0;  // bytes
  uint64_t delayed = 0;    // frames
  uint64_t refused = 0;    // connections dropped while down
};

class LineFault {
 public:
  using Deliver = std::function<void(const uint8_t *data, size_t n)>;
  LineFault(asio::io_context &io, Deliver deliver) : timer_(io), deliver_(std::move(deliver)) {}

  void set(const FaultSettings &s);
  const FaultSettings &settings() const { return settings_; }
  bool active() const { return active_; }
  bool down() const { return settings_.down; }
  const FaultCounts &counts() const { return counts_; }

  // Bytes from the master, as the line lets them through.
  void pass_in(std::vector<uint8_t> &bytes) { spoil(bytes); }
  // A frame to the master: delivered now or after the delay, spoiled as set.
  void pass_out(const uint8_t *data, size_t n);
  void refused() { ++counts_.refused; }
  // Frames held back are forgotten (the connection they were for has ended).
  void forget();

 private:
  void spoil(std::vector<uint8_t> &bytes);
  void arm();
  void disarm();

  struct Held {
    std::chrono::steady_clock::time_point due;
    std::vector<uint8_t> bytes;
  };
  asio::steady_timer timer_;
  Deliver deliver_;
  FaultSettings settings_;
  bool active_ = false;
  bool armed_ = false;
  unsigned rounds_ = 0;  // of arming: a handler of an earlier one does nothing
  // Only while bytes are dropped or spoiled: 2.5 KiB a channel otherwise in the way of
  // the state a poll reads.
  std::unique_ptr<std::mt19937> rng_;
  std::deque<Held> held_;
  FaultCounts counts_;
};

}  // namespace zelhost

#endif  // ZELHOST_LINE_FAULT_H
