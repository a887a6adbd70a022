// SPDX-License-Identifier: MIT
// The telecontrol points the cases operate, and the timers, come from the station file when
// there is one: its first devices that succeed, fail and stay silent, the highest number
// it lacks, and the first succeeding device that switches a teleindication point the
// all-teleindication reply shows. Without one, the numbers given on the command line and
// the default timers are taken.
#include <algorithm>

#include "check/check.h"
#include "codec/message.h"

namespace kzm::check {
namespace {

std::optional<std::uint8_t> device(const StationModel& m, const std::string& answer, int skip = 0) {
  for (const ModelPoint& p : m.yk)
    if (p.answer == answer && skip-- == 0) return static_cast<std::uint8_t>(p.order);
  return std::nullopt;
}

// A switched point the all-teleindication reply shows: a group it carries, a position
// within the points the group has.
std::vector<Switch> switching_devices(const StationModel& m) {
  std::vector<Switch> out;
  for (const ModelPoint& k : m.yk) {
    if (k.answer != "success" || !k.linked_yx) continue;
    const ModelPoint* p = by_appno(m.yx, *k.linked_yx);
    if (p && p->group < static_cast<int>(kYxGroups) &&
        p->order < static_cast<int>(in_group(m.yx, p->group).size()))
      out.push_back({static_cast<std::uint8_t>(k.order), p->group, p->order, p->appno});
  }
  return out;
}

void from_station(Setup& s, const StationModel& m) {
  s.life_cycle_s = m.life_cycle_s.value_or(s.life_cycle_s);
  s.resp_timeout_s = m.resp_timeout_s.value_or(s.resp_timeout_s);
  // The station answers once YkRespTimeout has passed, in the next second at the latest.
  s.yk_wait = std::max(s.yk_wait, std::chrono::milliseconds((s.resp_timeout_s + 2) * 1000));
  s.yk_ok = device(m, "success").value_or(0);
  s.yk_ok2 = device(m, "success", 1).value_or(s.yk_ok);
  s.yk_failing = device(m, "failure");
  s.yk_silent = device(m, "none");
  s.switches = switching_devices(m);
  if (!s.switches.empty()) s.yk_switch = s.switches.front();
  s.still = m.yx_still;
  for (int n = 255; n >= 0; --n)
    if (std::none_of(m.yk.begin(), m.yk.end(), [n](const ModelPoint& p) { return p.order == n; })) {
      s.yk_unknown = static_cast<std::uint8_t>(n);
      break;
    }
}

}  // namespace

bool prepare(const CheckOptions& o, Setup& s, std::string& error) {
  s.allow_control = o.allow_control;
  s.slow = o.slow;
  s.quiet = milliseconds(o.quiet_ms);
  s.clock_tolerance_s = o.clock_tolerance_s;
  s.station_utc = o.station_clock == "utc";
  s.yk_ok = static_cast<std::uint8_t>(o.yk_number);
  s.yk_ok2 = static_cast<std::uint8_t>(o.yk_second < 0 ? o.yk_number : o.yk_second);
  if (o.station_file.empty()) return true;
  s.station = read_station_model(o.station_file, error);
  if (!s.station) return false;
  from_station(s, *s.station);
  return true;
}

}  // namespace kzm::check
