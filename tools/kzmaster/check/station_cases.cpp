// SPDX-License-Identifier: MIT
// With a station file: the values themselves. Every configured group must answer with its
// points' values (12-bit telemetry, status bits, counters) and zeros where no point is;
// every reply of every case is judged so (content.cpp), these cases ask for each group.
#include <fmt/format.h>

#include "check/judge.h"
#include "codec/requests.h"

namespace kzm::check {
namespace {

void yc_group(Run& r, int group) {
  poll(r, telemetry_request(r.setup.addr, static_cast<std::uint8_t>(group)), "telemetry reply");
}

void yx_values(Run& r) { poll(r, all_yx_request(r.setup.addr), "all-teleindication reply"); }

void dd_group(Run& r, int group) {
  poll(r, energy_request(r.setup.addr, static_cast<std::uint8_t>(group)), "energy reply");
}

constexpr Needs kStation{false, true, false};

}  // namespace

std::vector<Case> station_cases(const Setup& s) {
  std::vector<Case> out;
  const StationModel empty;
  const StationModel& m = s.station ? *s.station : empty;
  for (int g : groups_of(m.yc))
    out.push_back({fmt::format("station.yc-group-{}", g),
                   fmt::format("telemetry group {} holds its configured values", g),
                   fmt::format("A2 group {}", g),
                   "each position's 12-bit value as configured, 0 where no point is", kStation,
                   [g](Run& r) { yc_group(r, g); }});
  out.push_back({"station.yx-values", "teleindication holds its configured states", "A3",
                 "each configured group's status bits, 0 where no point is", kStation, yx_values});
  for (int g : groups_of(m.dd))
    out.push_back({fmt::format("station.dd-group-{}", g),
                   fmt::format("energy group {} holds its configured counters", g),
                   fmt::format("A5 group {}", g),
                   "each position's counter as configured (or grown), 0 where no point is",
                   kStation, [g](Run& r) { dd_group(r, g); }});
  return out;
}

}  // namespace kzm::check
