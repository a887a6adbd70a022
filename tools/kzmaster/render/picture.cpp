// SPDX-License-Identifier: MIT
#include "render/picture.h"

namespace kzm {
namespace {

struct Apply {
  Picture& p;
  void operator()(std::monostate) const {}
  void operator()(const GroupBody&) const {}
  void operator()(const YkBody&) const {}
  void operator()(const TimeBody& b) const { p.station_time = b.time; }
  void operator()(const AllYxBody& b) const {
    for (std::size_t g = 0; g < kYxGroups; ++g)
      if (p.yx_known && p.yx[g] != b.status[g]) p.yx_changed[g] = true;
    p.yx = b.status;
    p.yx_known = true;
  }
  void operator()(const TelemetryBody& b) const {
    auto [it, fresh] = p.yc.try_emplace(b.group, b.raw);
    auto& changed = p.yc_changed[b.group];
    for (std::size_t i = 0; i < kYcPerGroup; ++i)
      if (!fresh && it->second[i] != b.raw[i]) changed[i] = true;
    it->second = b.raw;
    // Changed groups carry the group's current status byte.
    for (const YxGroupStatus& g : b.changed) {
      if (g.group >= kYxGroups) continue;
      p.yx[g.group] = g.status;
      p.yx_changed[g.group] = true;
    }
  }
  void operator()(const EnergyBody& b) const { p.dd[b.group] = b.counters; }
  void operator()(const SoeBody& b) const {
    for (const SoeEvent& e : b.events) {
      p.recent_soe.push_back(e);
      if (p.recent_soe.size() > Picture::kRecentSoe) p.recent_soe.pop_front();
      ++p.soe_total;
    }
  }
};

}  // namespace

void Picture::begin_cycle() {
  yx_changed.fill(false);
  yc_changed.clear();
}

void Picture::apply(const Decoded& reply) {
  if (reply.soe_flag) soe_waiting = *reply.soe_flag == 1;
  std::visit(Apply{*this}, reply.body);
}

}  // namespace kzm
