// SPDX-License-Identifier: MIT
#include "load/mix.h"

#include <chrono>
#include <string_view>

#include "codec/numbers.h"
#include "codec/requests.h"

namespace kzm::load {
namespace {

// Turns the text of a request mix into a fixed cycle of request kinds, and builds the frame for
// any position in that cycle. Parsing collects pairs of kind and weight through a name table, then
// lays out one slot per unit of weight. Each request is afterwards computed from its number alone,
// so no sending state is kept here. The cycle and the group list in use must not be empty by then,
// because their sizes serve as divisors.
struct Name {
  std::string_view text;
  Kind kind;
};

constexpr Name kNames[] = {{"yc", Kind::telemetry},
                           {"allyx", Kind::all_yx},
                           {"dd", Kind::energy},
                           {"soe", Kind::soe},
                           {"sync", Kind::time_sync}};

std::optional<Kind> kind_of(std::string_view text) {
  for (const Name& n : kNames)
    if (n.text == text) return n.kind;
  return std::nullopt;
}

}  // namespace

std::optional<Mix> parse_mix(const std::string& text, std::string& error) {
  std::vector<std::pair<Kind, unsigned>> weights;
  unsigned total = 0;
  for (const std::string_view item : list_items(text)) {
    const auto eq = item.find('=');
    const auto kind = kind_of(item.substr(0, eq));
    unsigned weight = 1;
    if (eq != std::string_view::npos) {
      const std::string_view w = item.substr(eq + 1);
      weight = parse_number(w).value_or(0);
      if (weight == 0 || weight > 1000) {
        error = "a weight from 1 to 1000, got \"" + std::string(w) + "\"";
        return std::nullopt;
      }
    }
    if (!kind) {
      error = "yc, allyx, dd, soe or sync, got \"" + std::string(item.substr(0, eq)) + "\"";
      return std::nullopt;
    }
    weights.emplace_back(*kind, weight);
    total += weight;
  }
  if (weights.empty()) {
    error = "at least one request kind";
    return std::nullopt;
  }
  // Spread: slot k of the cycle goes to the kind that is furthest behind its share.
  Mix mix;
  std::vector<double> given(weights.size(), 0);
  for (unsigned k = 0; k < total; ++k) {
    std::size_t pick = 0;
    double worst = -1;
    for (std::size_t i = 0; i < weights.size(); ++i) {
      const double behind = (k + 1) * weights[i].second / static_cast<double>(total) - given[i];
      if (behind > worst) {
        worst = behind;
        pick = i;
      }
    }
    ++given[pick];
    mix.cycle.push_back(weights[pick].first);
  }
  return mix;
}

Bytes request_of(const Mix& mix, std::uint8_t addr, std::uint64_t n, std::uint64_t offset) {
  const std::uint64_t k = n + offset;
  // The group changes once per full cycle, not per request: with 12 slots, k = 25 is slot 1 of
  // round 2, and a list of three groups gives its third.
  const std::uint64_t round = k / mix.cycle.size();
  switch (mix.cycle[k % mix.cycle.size()]) {
    case Kind::telemetry:
      return telemetry_request(addr, mix.yc_groups[round % mix.yc_groups.size()]);
    case Kind::all_yx:
      return all_yx_request(addr);
    case Kind::energy:
      return energy_request(addr, mix.dd_groups[round % mix.dd_groups.size()]);
    case Kind::soe:
      return soe_request(addr);
    case Kind::time_sync:
      return time_sync_request(addr, local_time(std::chrono::system_clock::now()));
  }
  return {};
}

}  // namespace kzm::load
