// SPDX-License-Identifier: MIT
// Runs are expanded as the host expands them: `count` points with consecutive application
// numbers and orders, `per_group` of them to a group, then the next group. Points with a
// negative application number or group -1 are left out: a station skips them.
#include "check/station_model.h"

#include <algorithm>
#include <set>

#include <toml++/toml.h>

namespace kzm::check {
namespace {

// Turns a TOML station file into the points a check judges against, each with its initial value
// and its freedom to move. read_station_model parses the file, reads the simulation switches and
// expands the four families; the switches and the telecontrol links then decide which points move.
// The lookups at the end return pointers into the caller's vectors, which must outlive them
// unchanged.
struct Simulation {
  bool enabled = true;
  bool yc = true, yx = true, dd = true;  // each part moves
};

// A part moves only if the simulation is on and its period is not 0; dd also needs a step other
// than 0. Without the table every part moves.
Simulation read_simulation(const toml::table& top) {
  Simulation s;
  const toml::table* t = top["simulation"].as_table();
  if (!t) return s;
  s.enabled = (*t)["enabled"].value_or(true);
  s.yc = s.enabled && (*t)["yc_period_ms"].value_or(1000) != 0;
  s.yx = s.enabled && (*t)["yx_period_ms"].value_or(5000) != 0;
  s.dd = s.enabled && (*t)["dd_period_ms"].value_or(1000) != 0 && (*t)["dd_step"].value_or(1) != 0;
  return s;
}

// The first rule that names the point, by application number or group.
const toml::table* motion_rule(const toml::table& top, const ModelPoint& p) {
  const toml::array* rules = top["simulation"]["yc"].as_array();
  if (!rules) return nullptr;
  // File order decides: a group rule placed before a rule for the point's own number wins. A rule
  // with both keys matches if either fits.
  for (const toml::node& n : *rules) {
    const toml::table* r = n.as_table();
    if (!r) continue;
    if (auto a = (*r)["appno"].value<int>(); a && *a == p.appno) return r;
    if (auto g = (*r)["group"].value<int>(); g && *g == p.group) return r;
  }
  return nullptr;
}

// Without a rule a point walks between 0 and 4095.
void set_yc_range(const toml::table& top, const Simulation& sim, ModelPoint& p) {
  p.lo = p.hi = p.value;
  // Tested before the simulation switch, because a field device can change its value with the
  // simulation off. The range is wide enough for in_range12 to accept any reading.
  if (p.from_device) {  // any value at all
    p.moves = true;
    p.lo = -1e12;
    p.hi = 1e12;
    return;
  }
  if (!sim.yc || p.fixed) return;
  const toml::table* r = motion_rule(top, p);
  const std::string motion = r ? (*r)["motion"].value_or(std::string("walk")) : "walk";
  if (motion == "none") return;
  p.moves = true;
  // Only a rule can say sine, so r is not null here. A value of 500 with amplitude 50 gives 450 to
  // 550.
  if (motion == "sine") {
    const double a = (*r)["amplitude"].value_or(100.0);
    p.lo = p.value - a;
    p.hi = p.value + a;
    return;
  }
  // The range is stretched to include the initial value: 5000 without a rule gives 0 to 5000.
  p.lo = std::min(p.value, r ? (*r)["min"].value_or(0.0) : 0.0);
  p.hi = std::max(p.value, r ? (*r)["max"].value_or(4095.0) : 4095.0);
}

double initial_value(const toml::table& t, const std::string& family) {
  if (family == "yx") return t["value"].value_or(false) ? 1 : 0;
  return t["value"].value_or(0.0);
}

std::vector<ModelPoint> read_family(const toml::table& top, const std::string& family) {
  std::vector<ModelPoint> out;
  const toml::array* runs = top[family].as_array();
  if (!runs) return out;
  for (const toml::node& n : *runs) {
    const toml::table* t = n.as_table();
    if (!t) continue;
    ModelPoint first;
    first.appno = (*t)["appno"].value_or(0);
    first.group = (*t)["group"].value_or(0);
    first.order = (*t)["order"].value_or(0);
    first.value = initial_value(*t, family);
    first.answer = (*t)["answer"].value_or(std::string("success"));
    first.linked_yx = (*t)["linked_yx"].value<int>();
    first.fixed = (*t)["static"].value_or(false);
    first.from_device = t->contains("source");
    const int count = std::max(1, (*t)["count"].value_or(1));
    // At least 1, because it divides below; by default the whole run stays in one group. From
    // group 0, order 2, with count 5 and per_group 2, the groups are 0, 0, 1, 1, 2 and the orders
    // 2, 3, 2, 3, 2.
    const int per_group = std::max(1, (*t)["per_group"].value_or(count));
    for (int k = 0; k < count; ++k) {
      ModelPoint p = first;
      p.appno = first.appno + k;
      p.group = first.group + k / per_group;
      p.order = first.order + k % per_group;
      if (first.linked_yx) p.linked_yx = *first.linked_yx + k;
      if (p.appno >= 0 && p.group >= 0) out.push_back(p);
    }
  }
  return out;
}

std::optional<int> attribute(const toml::table& top, const char* key) {
  return top["task"]["attributes"][key].value<int>();
}

}  // namespace

std::optional<StationModel> read_station_model(const std::string& path, std::string& error) {
  toml::table top;
  try {
    top = toml::parse_file(path);
  } catch (const toml::parse_error& e) {
    error = path + ": " + std::string(e.description());
    return std::nullopt;
  }
  StationModel m;
  m.file = path;
  const Simulation sim = read_simulation(top);
  m.yc = read_family(top, "yc");
  for (ModelPoint& p : m.yc) set_yc_range(top, sim, p);
  m.yx = read_family(top, "yx");
  m.dd = read_family(top, "dd");
  m.yk = read_family(top, "yk");
  // Must come before the loop over yk, whose true it would overwrite. No range is set for yx and
  // dd, which are judged by moves and value alone.
  for (ModelPoint& p : m.yx) p.moves = p.from_device || (sim.yx && !p.fixed);
  for (ModelPoint& p : m.dd) p.moves = p.from_device || (sim.dd && !p.fixed);
  // A telecontrol switches the teleindication point linked to it.
  for (const ModelPoint& k : m.yk)
    for (ModelPoint& p : m.yx)
      if (k.linked_yx == p.appno) p.moves = true;
  m.life_cycle_s = attribute(top, "YkLifeCycle");
  m.resp_timeout_s = attribute(top, "YkRespTimeout");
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
