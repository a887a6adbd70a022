// SPDX-License-Identifier: MIT
// With a station file: the values themselves. Every configured group must answer with its
// points' values (12-bit telemetry, status bits, counters) and zeros where no point is.
// Values the simulation moves are judged against the range they may have moved in; a
// point a telecontrol switches may hold either state, and one a field device feeds any.
#include <fmt/format.h>

#include "check/judge.h"
#include "codec/requests.h"

namespace kzm::check {
namespace {

// The 12-bit field of a value: its integer part, low 12 bits.
std::uint16_t field12(double v) {
  return static_cast<std::uint16_t>(static_cast<long long>(v) & 0xFFF);
}

// Some integer in [lo, hi] has these low 12 bits.
bool in_range12(std::uint16_t raw, double lo, double hi) {
  const long long a = static_cast<long long>(lo), b = static_cast<long long>(hi);
  if (b - a >= 4095) return true;
  return ((raw - a) % 4096 + 4096) % 4096 <= b - a;
}

std::string yc_expected(const ModelPoint& p) {
  if (!p.moves) return fmt::format("{:03X} ({})", field12(p.value), p.value);
  return fmt::format("a value from {} to {}", p.lo, p.hi);
}

void yc_group(Run& r, int group) {
  const auto d =
      poll(r, telemetry_request(r.setup.addr, static_cast<std::uint8_t>(group)), "telemetry reply");
  if (!d) return;
  const auto& raw = std::get<TelemetryBody>(d->body).raw;
  std::array<const ModelPoint*, kYcPerGroup> at{};
  for (const ModelPoint* p : in_group(r.setup.station->yc, group)) at[p->order] = p;
  for (std::size_t i = 0; i < kYcPerGroup; ++i) {
    const ModelPoint* p = at[i];
    const bool ok = !p         ? raw[i] == 0
                    : p->moves ? in_range12(raw[i], p->lo - 1, p->hi + 1)
                               : raw[i] == field12(p->value);
    if (!ok)
      r.fail(fmt::format("position {}: {:03X}, expected {}", i, raw[i], p ? yc_expected(*p) : "0"));
  }
}

void yx_values(Run& r) {
  const auto d = poll(r, all_yx_request(r.setup.addr), "all-teleindication reply");
  if (!d) return;
  const auto& status = std::get<AllYxBody>(d->body).status;
  for (std::size_t g = 0; g < kYxGroups; ++g) {
    const YxExpect e = yx_expect(*r.setup.station, static_cast<int>(g));
    if ((status[g] & e.fixed_mask) != e.bits)
      r.fail(fmt::format("group {}: {:02X}, expected {:02X} in the bits {:02X}", g, status[g],
                         e.bits, e.fixed_mask));
  }
}

void dd_group(Run& r, int group) {
  const auto d =
      poll(r, energy_request(r.setup.addr, static_cast<std::uint8_t>(group)), "energy reply");
  if (!d) return;
  const auto& counters = std::get<EnergyBody>(d->body).counters;
  std::array<const ModelPoint*, kDdPerGroup> at{};
  for (const ModelPoint* p : in_group(r.setup.station->dd, group)) at[p->order] = p;
  for (std::size_t i = 0; i < kDdPerGroup; ++i) {
    const ModelPoint* p = at[i];
    if (p && p->from_device) continue;  // a field device's count
    const auto initial = p ? static_cast<std::uint32_t>(p->value) : 0u;
    // A growing counter has moved forward from its initial value, wrapping like a counter.
    const bool ok = !p         ? counters[i] == 0
                    : p->moves ? counters[i] - initial < 0x80000000u
                               : counters[i] == initial;
    if (!ok)
      r.fail(fmt::format("position {}: {}, expected {}{}", i, counters[i],
                         p && p->moves ? "at least " : "", initial));
  }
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
