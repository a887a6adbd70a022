// SPDX-License-Identifier: MIT
// Points with a negative application number are left out of every check: the driver
// skips them, so they clash with nothing. Points of group -1 belong to no group and so
// take no position in one; telecontrol numbers clash whatever the group, because a
// request names the number alone. Each outstation is checked on its own; channel numbers
// and task handles are the platform's and so unique across all of them, and a device is
// one outstation's: its channels may share it (links to more than one master), no other
// outstation's may.
#include "station/station_checks.h"

#include <map>

#include <fmt/format.h>

#include "station/station_fields.h"

namespace zelhost {

namespace {

using standin::Family;

[[noreturn]] void fail_line(const Station &s, int line, const std::string &field,
                            const std::string &what) {
  toml::source_position pos{static_cast<toml::source_index>(line), 1};
  fail_at(s.file, toml::source_region{pos, pos, nullptr}, field, what);
}

// Remembers where each key was first given and fails on the second.
template <typename Key>
struct FirstSeen {
  std::map<Key, int> lines;
  void add(const Station &s, const Key &k, int line, const std::string &field,
           const std::string &what) {
    auto [it, fresh] = lines.emplace(k, line);
    if (!fresh)
      fail_line(s, line, field, fmt::format("{} is already given at line {}", what, it->second));
  }
};

void check_family(const Station &s, const Outstation &o, Family f) {
  const char *name = standin::to_string(f);
  FirstSeen<int> appnos, numbers;
  FirstSeen<std::pair<int, int>> positions;
  for (const Point &p : points(o, f)) {
    if (p.appno < 0) continue;
    appnos.add(s, p.appno, p.line, name, fmt::format("application number {}", p.appno));
    if (f == Family::yk)
      numbers.add(s, p.order, p.line, name, fmt::format("telecontrol number {}", p.order));
    else if (p.group >= 0)
      positions.add(s, {p.group, p.order}, p.line, name,
                    fmt::format("group {} order {}", p.group, p.order));
  }
}

void check_links(const Station &s, const Outstation &o) {
  std::map<int, int> yx;
  for (const Point &p : points(o, Family::yx))
    if (p.appno >= 0) yx.emplace(p.appno, p.line);
  FirstSeen<int> linked;
  for (const Point &p : points(o, Family::yk)) {
    if (!p.linked) continue;
    if (!yx.contains(*p.linked))
      fail_line(s, p.line, "yk.linked_yx",
                fmt::format("expected the application number of a yx point, got {}", *p.linked));
    linked.add(s, *p.linked, p.line, "yk.linked_yx", fmt::format("yx point {}", *p.linked));
  }
}

// Without a map of its own, a point's number is its application number.
void default_numbers(const Outstation &o, Family f, std::vector<NumberPair> &map) {
  if (!map.empty()) return;
  for (const Point &p : points(o, f))
    if (p.appno >= 0) map.push_back({p.appno, p.appno, p.line});
}

// Both directions are looked up, so both sides are unique.
void check_numbers(const Station &s, const char *name, const std::vector<NumberPair> &map) {
  FirstSeen<int> nos, appnos;
  for (const NumberPair &n : map) {
    nos.add(s, n.no, n.line, name, fmt::format("number {}", n.no));
    appnos.add(s, n.appno, n.line, name, fmt::format("application number {}", n.appno));
  }
}

void check_platform(const Station &s) {
  FirstSeen<int> numbers;
  FirstSeen<uint32_t> handles;
  std::map<int, std::pair<const Outstation *, int>> devices;  // the first outstation and line
  for (const Outstation *o : outstations(s)) {
    handles.add(s, o->task.handle, o->task.line, "task.handle",
                fmt::format("task handle {}", o->task.handle));
    for (const ChannelConfig &c : o->channels) {
      numbers.add(s, c.number, c.line, "channel.number", fmt::format("channel {}", c.number));
      auto [it, fresh] = devices.emplace(c.device, std::pair{o, c.line});
      if (!fresh && it->second.first != o)
        fail_line(s, c.line, "channel.device",
                  fmt::format("device {} is another outstation's, at line {}", c.device,
                              it->second.second));
    }
  }
}

void check_rules(const Station &s, const Outstation &o) {
  for (const MotionRule &r : o.simulation.rules) {
    bool hit = false;
    for (const Point &p : points(o, Family::yc))
      hit = hit || (r.appno ? p.appno == *r.appno : p.group == *r.group);
    if (!hit)
      fail_line(s, r.line, "simulation.yc", "expected an appno or group of a configured yc point");
  }
}

}  // namespace

void check_station(Station &s) {
  for (Outstation *o : outstations(s)) {
    for (Family f : {Family::yc, Family::yx, Family::yk, Family::dd}) check_family(s, *o, f);
    check_links(s, *o);
    check_numbers(s, "yx_number", o->yx_numbers);
    check_numbers(s, "yk_number", o->yk_numbers);
    default_numbers(*o, Family::yx, o->yx_numbers);
    default_numbers(*o, Family::yk, o->yk_numbers);
    check_rules(s, *o);
  }
  check_platform(s);
}

}  // namespace zelhost
