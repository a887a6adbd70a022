// SPDX-License-Identifier: MIT
// The request mix of a load run: which requests a connection sends, in what proportion.
// "yc=8,allyx=1,dd=1,soe=1,sync=1" sends eight telemetry requests to one of each other
// kind; a name alone counts 1. The kinds are spread evenly through the cycle, and each
// connection starts at a different place in it, so that every moment sees the mix.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "codec/hex.h"

namespace kzm::load {

enum class Kind { telemetry, all_yx, energy, soe, time_sync };

struct Mix {
  std::vector<Kind> cycle;                 // one entry per request of a cycle
  std::vector<std::uint8_t> yc_groups{0};  // telemetry requests go through these in turn
  std::vector<std::uint8_t> dd_groups{0};
};

// The mix named by the text, or nothing with the reason.
std::optional<Mix> parse_mix(const std::string& text, std::string& error);

// Request number `n` of a connection that starts its cycle at `offset`.
Bytes request_of(const Mix& mix, std::uint8_t addr, std::uint64_t n, std::uint64_t offset);

}  // namespace kzm::load
