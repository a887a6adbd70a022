// SPDX-License-Identifier: MIT
// The station file is read by the host's own reader (station/station.h): the same
// defaults, runs, copies and checks as the host that serves it. Points with a negative
// application number or group -1 are left out: a station skips them.
#include "check/station_model.h"

#include <algorithm>
#include <set>

#include "station/station.h"

namespace kzm::check {
namespace {

using standin::Family;

// The first rule that names the point, by application number or group, as the host
// picks it.
const zelhost::MotionRule* motion_rule(const zelhost::SimulationConfig& sim, const ModelPoint& p) {
  for (const zelhost::MotionRule& r : sim.rules)
    if ((r.appno && *r.appno == p.appno) || (r.group && *r.group == p.group)) return &r;
  return nullptr;
}

// Without a rule a point walks between 0 and 4095.
void set_yc_range(const zelhost::SimulationConfig& sim, ModelPoint& p) {
  p.lo = p.hi = p.value;
  if (p.from_device) {  // any value at all
    p.moves = true;
    p.lo = -1e12;
    p.hi = 1e12;
    return;
  }
  if (!sim.enabled || sim.yc_period_ms == 0 || p.fixed) return;
  const zelhost::MotionRule* r = motion_rule(sim, p);
  const zelhost::Motion motion = r ? r->motion : zelhost::Motion::walk;
  if (motion == zelhost::Motion::none) return;
  p.moves = true;
  if (motion == zelhost::Motion::sine) {
    p.lo = p.value - r->amplitude;
    p.hi = p.value + r->amplitude;
    return;
  }
  p.lo = std::min(p.value, r ? r->min : 0.0);
  p.hi = std::max(p.value, r ? r->max : 4095.0);
}

const char* answer_text(zelhost::Answer a) {
  switch (a) {
    case zelhost::Answer::failure:
      return "failure";
    case zelhost::Answer::none:
      return "none";
    case zelhost::Answer::success:
      break;
  }
  return "success";
}

std::vector<ModelPoint> model_points(const zelhost::Outstation& o, Family f) {
  std::vector<ModelPoint> out;
  for (const zelhost::Point& q : zelhost::points(o, f)) {
    if (q.appno < 0 || q.group < 0) continue;
    ModelPoint p;
    p.appno = q.appno;
    p.group = q.group;
    p.order = q.order;
    p.value = q.value;
    p.answer = answer_text(q.answer);
    p.linked_yx = q.linked;
    p.fixed = q.fixed;
    p.from_device = q.source.has_value();
    out.push_back(p);
  }
  return out;
}

std::optional<int> attribute(const zelhost::Outstation& o, const char* key) {
  for (const zelhost::Attribute& a : o.task.attributes)
    if (a.key == key) return a.value;
  return std::nullopt;
}

}  // namespace

std::optional<StationModel> read_station_model(const std::string& path, std::string& error) {
  zelhost::StationResult read = zelhost::read_station_file(path, zelhost::StationUse::master);
  if (!read.station) {
    error = read.error;
    return std::nullopt;
  }
  const zelhost::Station& s = *read.station;
  const zelhost::SimulationConfig& sim = s.simulation;
  StationModel m;
  m.file = path;
  m.yc = model_points(s, Family::yc);
  for (ModelPoint& p : m.yc) set_yc_range(sim, p);
  m.yx = model_points(s, Family::yx);
  m.dd = model_points(s, Family::dd);
  m.yk = model_points(s, Family::yk);
  const bool yx_moves = sim.enabled && sim.yx_period_ms != 0;
  const bool dd_moves = sim.enabled && sim.dd_period_ms != 0 && sim.dd_step != 0;
  for (ModelPoint& p : m.yx) p.moves = p.from_device || (yx_moves && !p.fixed);
  for (ModelPoint& p : m.dd) p.moves = p.from_device || (dd_moves && !p.fixed);
  m.yx_still = std::none_of(m.yx.begin(), m.yx.end(), [](const ModelPoint& p) { return p.moves; });
  // A telecontrol switches the teleindication point linked to it.
  for (const ModelPoint& k : m.yk)
    for (ModelPoint& p : m.yx)
      if (k.linked_yx == p.appno) p.moves = true;
  m.life_cycle_s = attribute(s, "YkLifeCycle");
  m.resp_timeout_s = attribute(s, "YkRespTimeout");
  return m;
}

std::vector<int> groups_of(const std::vector<ModelPoint>& points) {
  std::set<int> groups;
  for (const ModelPoint& p : points) groups.insert(p.group);
  return {groups.begin(), groups.end()};
}

std::vector<const ModelPoint*> in_group(const std::vector<ModelPoint>& points, int group) {
  std::vector<const ModelPoint*> out;
  for (const ModelPoint& p : points)
    if (p.group == group) out.push_back(&p);
  return out;
}

YxExpect yx_expect(const StationModel& m, int group) {
  YxExpect e;
  const auto points = in_group(m.yx, group);
  std::uint8_t configured = 0;
  for (const ModelPoint* p : points) configured |= static_cast<std::uint8_t>(1u << p->order);
  // Three still points at orders 0, 1 and 5 with values 1, 0, 1 make configured 23 hex and this
  // mask DC. Orders 0 and 1 are below the count of 3 and raise it to DF, with bits 01; order 5
  // stays out.
  e.fixed_mask = static_cast<std::uint8_t>(~configured);
  for (const ModelPoint* p : points) {
    if (p->moves || p->order >= static_cast<int>(points.size())) continue;
    e.fixed_mask |= static_cast<std::uint8_t>(1u << p->order);
    if (p->value != 0) e.bits |= static_cast<std::uint8_t>(1u << p->order);
  }
  return e;
}

// Null when no point has the number; among duplicates the first in the vector is returned.
const ModelPoint* by_appno(const std::vector<ModelPoint>& points, int appno) {
  for (const ModelPoint& p : points)
    if (p.appno == appno) return &p;
  return nullptr;
}

const ModelPoint* at_position(const std::vector<ModelPoint>& points, int group, int order) {
  for (const ModelPoint& p : points)
    if (p.group == group && p.order == order) return &p;
  return nullptr;
}

}  // namespace kzm::check
