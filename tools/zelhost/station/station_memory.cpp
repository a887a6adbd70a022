// SPDX-License-Identifier: MIT
#include "station/station_memory.h"

#include <fmt/format.h>

namespace zelhost {

namespace {

// Measured with zelhost --check on a release build, its peak resident memory (GNU
// time's %M), between stations that differ in one part; each figure is rounded up.
// 200 copies of an outstation of 14,336 points against 200 of one point: 347 B a point.
// 20 outstations with 131,072 pairs in their maps against none: 128 B a pair.
// 4,000 channels of one outstation against 1,000: 16.7 KB a channel, and a master's
// connection adds about 4 KB (docs/scale.md, idle and connected).
// 4,000 outstations of one point and one channel against 1,000: 23.5 KB each, 6.5 KB
// beyond the channel. One small outstation: 12 MB with four threads.
constexpr uint64_t kBase = 16ull << 20;     // the program, the driver and the threads
constexpr uint64_t kPerPoint = 360;         // station entry, platform database, plant
constexpr uint64_t kPerNumber = 140;        // a pair of a number map, both directions
constexpr uint64_t kPerChannel = 24'000;    // driver instance, link, buffers, connection
constexpr uint64_t kPerOutstation = 8'000;  // task, plant, status

uint64_t saturated(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }
uint64_t product(uint64_t a, uint64_t b) {
  return b != 0 && a > UINT64_MAX / b ? UINT64_MAX : a * b;
}

}  // namespace

uint64_t StationSize::bytes() const {
  uint64_t n = kBase;
  n = saturated(n, product(outstations, kPerOutstation));
  n = saturated(n, product(points, kPerPoint));
  n = saturated(n, product(numbers, kPerNumber));
  n = saturated(n, product(channels, kPerChannel));
  return saturated(n, text);
}

StationSize &StationSize::operator+=(const StationSize &more) {
  outstations = saturated(outstations, more.outstations);
  points = saturated(points, more.points);
  numbers = saturated(numbers, more.numbers);
  channels = saturated(channels, more.channels);
  text = saturated(text, more.text);
  channels_text = saturated(channels_text, more.channels_text);
  return *this;
}

StationSize StationSize::times(uint64_t k) const {
  return {product(outstations, k), product(points, k), product(numbers, k),
          product(channels, k),    product(text, k),   product(channels_text, k)};
}

StationSize size_of(const Outstation &o) {
  StationSize n;
  n.outstations = 1;
  for (const std::vector<Point> &family : o.points) n.points += family.size();
  n.numbers = o.yx_numbers.size() + o.yk_numbers.size();
  n.channels = o.channels.size();
  for (const Attribute &a : o.task.attributes) n.text += sizeof a + a.key.size();
  n.text += o.simulation.rules.size() * sizeof(MotionRule);
  for (const ChannelConfig &c : o.channels)
    n.channels_text += c.driver.size() + c.transport.allow.size() * sizeof(Network);
  n.text += n.channels_text;
  return n;
}

StationSize size_of(const Station &s) {
  StationSize n;
  for (const Outstation *o : outstations(s)) n += size_of(*o);
  return n;
}

std::string memory_text(uint64_t bytes) {
  if (bytes >= (uint64_t{1} << 30))
    return fmt::format("{:.1f} GB", static_cast<double>(bytes) / (1 << 30));
  if (bytes >= (uint64_t{1} << 20)) return fmt::format("{} MB", bytes >> 20);
  return fmt::format("{} KB", (bytes + 1023) >> 10);
}

}  // namespace zelhost
