// SPDX-License-Identifier: MIT
#include "station/station_copies.h"

#include <cstdint>

#include <fmt/format.h>

namespace zelhost {

namespace {

// Derives the copies of a channel or an outstation by adding a step to their numbers. Each limit
// test returns the reason as text, and an empty string means that the copy fits. The sums are made
// in 64 bits, so a value past the limit is seen rather than wrapped.
constexpr int64_t kMaxNumber = 65535;  // channel and device numbers, ports

// Why `first + step` leaves the range, or empty.
std::string beyond(const char *what, int64_t first, int64_t step, int64_t max) {
  if (first + step <= max) return {};
  return fmt::format("expected {}s up to {}, the run reaches {}", what, max, first + step);
}

// The limits of a channel counted up by `step`.
std::string channel_limit(const ChannelConfig &c, int64_t step) {
  if (c.transport.kind == TransportKind::serial && step > 0)
    return "expected 1 for a serial channel: its path cannot count up";
  std::string why = beyond("channel number", c.number, step, kMaxNumber);
  if (why.empty()) why = beyond("device", c.device, step, kMaxNumber);
  if (why.empty() && c.transport.port != 0)
    why = beyond("port", c.transport.port, step, kMaxNumber);
  return why;
}

void count_up(ChannelConfig &c, int step) {
  c.number += step;
  c.device += step;
  // Port 0 is not counted up: it stays 0 in every copy, and the limit test passes over it too.
  if (c.transport.port != 0) c.transport.port += step;
}

}  // namespace

std::string channel_run_limit(const ChannelConfig &c, int count) {
  // The numbers only grow, so testing the last channel covers the run: 3 channels from number 10
  // reach 12.
  return channel_limit(c, count - 1);
}

ChannelConfig counted_channel(const ChannelConfig &first, int k) {
  ChannelConfig c = first;
  count_up(c, k);
  return c;
}

// Turns `o` into copy k in place; `runs` needs an entry for each channel. After an error `o` may
// be partly counted up.
std::string count_outstation(Outstation &o, const std::string &name, const std::vector<int> &runs,
                             int k) {
  if (k == 0 && name.find("{i}") == std::string::npos) return {};
  std::string why = beyond("task handle", o.task.handle, k, UINT32_MAX);
  for (size_t j = 0; why.empty() && j < o.channels.size(); ++j) {
    // runs[j] is the distance between copies: with a run of 3, channel 5 becomes 11 in copy 2.
    why = channel_limit(o.channels[j], static_cast<int64_t>(k) * runs[j]);
    count_up(o.channels[j], k * runs[j]);
  }
  if (!why.empty()) return why;
  o.task.handle += static_cast<uint32_t>(k);
  o.simulation.seed += static_cast<uint32_t>(k);
  std::string text = name;
  for (size_t at = text.find("{i}"); at != std::string::npos; at = text.find("{i}", at))
    text.replace(at, 3, std::to_string(k));
  o.task.name = standin::utf8_to_gbk(text);
  // The length is that of the GBK bytes, while the message shows the text before conversion.
  if (o.task.name.size() > 63)
    return fmt::format("expected task names of at most 63 bytes, copy {} is named {}", k, text);
  return {};
}

}  // namespace zelhost
