// SPDX-License-Identifier: MIT
// The master's picture of the station, built up from the replies of a polling cycle.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>

#include "codec/message.h"

namespace kzm {

struct Picture {
  static constexpr std::size_t kRecentSoe = 16;

  std::optional<DateTime> station_time;
  bool soe_waiting = false;
  bool yx_known = false;  // an all-teleindication reply has come
  std::array<std::uint8_t, kYxGroups> yx{};
  std::array<bool, kYxGroups> yx_changed{};  // in the current cycle
  std::map<std::uint8_t, std::array<std::uint16_t, kYcPerGroup>> yc;
  std::map<std::uint8_t, std::array<bool, kYcPerGroup>> yc_changed;  // in the current cycle
  std::map<std::uint8_t, std::array<std::uint32_t, kDdPerGroup>> dd;
  std::deque<SoeEvent> recent_soe;  // oldest first
  unsigned soe_total = 0;

  // Forgets which values changed: the next cycle marks its own.
  void begin_cycle();
  // Takes in a checksum-correct reply.
  void apply(const Decoded& reply);
};

}  // namespace kzm
