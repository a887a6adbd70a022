// SPDX-License-Identifier: MIT
// The events the check causes itself: with --allow-control and a station file that links a
// succeeding telecontrol device to a teleindication point (linked_yx), an execute switches
// that point (close sets it, open clears it), and the station must report what happened:
// the point's group once in the changed-teleindication block with the states it now has,
// an SOE entry with the point's group, position, new state and a time within the window of
// the change on the station's clock, and, when records wait, the SOE flag, with exactly
// as many waiting as one SOE reply holds, one fewer and one more, and (--slow) more than
// a count of 8 bits holds. Each case starts by taking what waits from earlier, and leaves
// the point as it found it.
#include <fmt/format.h>

#include "check/judge.h"
#include "codec/requests.h"
#include "render/describe.h"

namespace kzm::check {
namespace {

using std::chrono::system_clock;

// Enough rounds to take what an earlier case left, few enough to end on a station that
// always reports more.
constexpr int kDrainRounds = 20;
// More changes than the 12 entries an SOE reply holds; even, so the point ends as it began.
constexpr int kManyChanges = 14;
// More records than a count of 8 bits holds; even.
constexpr int kHundreds = 258;
// How long after a change the check asks for its record.
constexpr milliseconds kLater{300};

std::uint8_t telemetry_group(const Setup& s) {
  if (!s.station || s.station->yc.empty()) return 0;
  return static_cast<std::uint8_t>(groups_of(s.station->yc).front());
}

std::optional<TelemetryBody> telemetry(Run& r) {
  const auto d =
      poll(r, telemetry_request(r.setup.addr, telemetry_group(r.setup)), "telemetry reply");
  if (!d) return std::nullopt;
  return std::get<TelemetryBody>(d->body);
}

// Takes the changes and SOE records that wait; false when the station does not let go.
bool drain(Run& r) {
  bool clear = false;
  for (int i = 0; i < kDrainRounds && !clear; ++i) {
    const auto b = telemetry(r);
    if (!b) return false;
    clear = b->changed.empty();
  }
  if (!clear) {
    r.fail("the changed-teleindication block never empties");
    return false;
  }
  for (int i = 0; i < kDrainRounds; ++i) {
    const auto d = soe_poll(r);
    if (!d) return false;
    if (d->soe_flag != 1 && std::get<SoeBody>(d->body).events.empty()) {
      if (r.setup.still) r.known.drained();
      return true;
    }
  }
  r.fail("the SOE records never run out");
  return false;
}

// Takes what waits from earlier and reads the switched point's group: its status before
// the case acts.
std::optional<std::uint8_t> start(Run& r) {
  if (!drain(r)) return std::nullopt;
  const auto d = poll(r, all_yx_request(r.setup.addr), "all-teleindication reply");
  if (!d) return std::nullopt;
  return std::get<AllYxBody>(d->body).status[static_cast<std::size_t>(r.setup.yk_switch->group)];
}

// When a change was made: from the sending of the execute to its confirmation.
struct Window {
  MasterTime from, to;
};

// Select and execute: the switch's point takes `state` once both are confirmed.
std::optional<Window> switch_at(Run& r, bool state) {
  const std::uint8_t n = r.setup.yk_switch->number;
  const std::uint8_t action = state ? kActionClose : kActionOpen;
  const auto sel = expect_confirmation(r, yk_select_request(r.setup.addr, n, action),
                                       {kFcYkSelect, n, action, 1}, r.setup.reply_wait);
  if (!sel || sel->result != 1) return std::nullopt;
  // When the station records the change is its own affair: until the check has taken
  // what waits again, it knows the point's state only.
  r.known.soe_waiting.reset();
  r.known.changed.reset();
  const Window w{system_clock::now(), {}};
  const auto exe = expect_confirmation(r, yk_execute_request(r.setup.addr, n),
                                       {kFcYkExecute, n, std::nullopt, 1}, r.setup.yk_wait);
  if (!exe || exe->result != 1) return std::nullopt;
  r.known.yx[r.setup.yk_switch->appno] = state;
  return Window{w.from, system_clock::now()};
}

bool switch_point(Run& r, bool state) { return switch_at(r, state).has_value(); }

// `count` changes, alternating from the initial state; the window of each.
std::optional<std::vector<Window>> switch_many(Run& r, bool initial, int count) {
  std::vector<Window> windows;
  bool state = initial;
  for (int i = 0; i < count; ++i) {
    const auto w = switch_at(r, !state);
    if (!w) return std::nullopt;
    windows.push_back(*w);
    state = !state;
  }
  return windows;
}

// The entries of the switched point: one for each change, in order, each with the state
// it set and a time within its change's window.
void judge_entries(Run& r, const std::vector<SoeEvent>& ours, const std::vector<Window>& windows,
                   bool initial) {
  const Switch& sw = *r.setup.yk_switch;
  if (ours.size() != windows.size())
    r.fail(fmt::format("{} SOE entries of group {} position {}, the check made {} changes",
                       ours.size(), sw.group, sw.position, windows.size()));
  for (std::size_t i = 0; i < std::min(ours.size(), windows.size()); ++i) {
    const int expected = (initial ? 1 : 0) ^ static_cast<int>((i + 1) % 2);
    if (ours[i].state != expected) {
      r.fail(fmt::format("SOE entry {} has state {}, change {} set {}", i, ours[i].state, i,
                         expected));
      return;
    }
    if (!judge_soe_time(r, ours[i].time, windows[i].from, windows[i].to,
                        fmt::format("SOE entry {}'s time", i)))
      return;
  }
}

std::uint8_t bit_of(const Switch& sw) { return static_cast<std::uint8_t>(1u << sw.position); }

// The status the changed block gives the group, polled until it shows (at most a second:
// the station may record the change a little after confirming the execute).
std::optional<std::uint8_t> changed_status(Run& r, int group) {
  const auto until = Probe::Clock::now() + std::chrono::seconds(1);
  do {
    const auto b = telemetry(r);
    if (!b) return std::nullopt;
    for (const YxGroupStatus& c : b->changed)
      if (c.group == group) return c.status;
  } while (Probe::Clock::now() < until && !r.line.out_of_time());
  return std::nullopt;
}

bool is_switched_point(const Switch& sw, const SoeEvent& e) {
  return e.group == sw.group && e.position == sw.position;
}

std::vector<SoeEvent> of_switched_point(const Switch& sw, const std::vector<SoeEvent>& events) {
  std::vector<SoeEvent> ours;
  for (const SoeEvent& e : events)
    if (is_switched_point(sw, e)) ours.push_back(e);
  return ours;
}

// Every SOE entry the station gives up, asked for at least once and again while the flag
// says more wait. At least `waiting` records are known to wait: a reply after which some
// of them still wait must carry the flag; the rest is asked for all the same.
std::vector<SoeEvent> take_soe(Run& r, std::size_t waiting) {
  std::vector<SoeEvent> all;
  bool flag_failed = false;
  for (int i = 0; i < kDrainRounds; ++i) {
    const auto d = soe_poll(r);
    if (!d) break;
    const auto& events = std::get<SoeBody>(d->body).events;
    all.insert(all.end(), events.begin(), events.end());
    if (d->soe_flag == 1) continue;
    if (all.size() >= waiting || events.empty()) break;
    if (!flag_failed)
      r.fail(fmt::format("SOE flag 0 after an SOE reply of {} entries, while {} more records wait",
                         events.size(), waiting - all.size()));
    flag_failed = true;
  }
  return all;
}

std::string entries_text(const std::vector<SoeEvent>& events) {
  std::string text;
  for (const SoeEvent& e : events) text += (text.empty() ? "" : "; ") + soe_line(e);
  return text.empty() ? "none" : text;
}

void switch_back(Run& r, bool state) {
  if (switch_point(r, state)) drain(r);
}

void changed_group(Run& r) {
  const Switch& sw = *r.setup.yk_switch;
  const auto before = start(r);
  if (!before) return;
  const bool target = (*before & bit_of(sw)) == 0;
  if (!switch_point(r, target)) return;
  const auto status = changed_status(r, sw.group);
  const auto expected = static_cast<std::uint8_t>(*before ^ bit_of(sw));
  if (!status)
    r.fail(
        fmt::format("group {} is not in the changed-teleindication block after its position {} "
                    "switched to {}",
                    sw.group, sw.position, target ? 1 : 0));
  else if (*status != expected)
    r.fail(
        fmt::format("group {}: status {:02X} in the changed block, expected {:02X} (the "
                    "all-teleindication reply's {:02X} with position {} switched to {})",
                    sw.group, *status, expected, *before, sw.position, target ? 1 : 0));
  switch_back(r, !target);
}

void soe_entry(Run& r) {
  const Switch& sw = *r.setup.yk_switch;
  const auto before = start(r);
  if (!before) return;
  const bool target = (*before & bit_of(sw)) == 0;
  station_clock(r);
  const auto w = switch_at(r, target);
  if (!w) return;
  // The entry is taken a while after the change: its time is that of the change.
  r.line.pause(kLater);
  const auto events = take_soe(r, 1);
  const auto ours = of_switched_point(sw, events);
  if (ours.size() != 1) {
    r.fail(fmt::format("{} SOE entries of group {} position {} for one change; entries: {}",
                       ours.size(), sw.group, sw.position, entries_text(events)));
  } else {
    if (ours[0].state != (target ? 1 : 0))
      r.fail(fmt::format("the SOE entry has state {}, the point switched to {}", ours[0].state,
                         target ? 1 : 0));
    judge_soe_time(r, ours[0].time, w->from, w->to, "the SOE entry's time");
  }
  switch_back(r, !target);
}

// `count` changes of the switched point after what waited was taken, and a while for the
// station to record them: the group's status before, the point's state before, the
// window of each change.
struct Changes {
  std::uint8_t before;
  bool initial;
  std::vector<Window> windows;
};

std::optional<Changes> changes(Run& r, int count) {
  const auto before = start(r);
  if (!before) return std::nullopt;
  const bool initial = (*before & bit_of(*r.setup.yk_switch)) != 0;
  station_clock(r);
  auto windows = switch_many(r, initial, count);
  if (!windows) return std::nullopt;
  r.line.pause(kLater);
  return Changes{*before, initial, std::move(*windows)};
}

void soe_overflow(Run& r) {
  const Switch& sw = *r.setup.yk_switch;
  const auto c = changes(r, kManyChanges);
  if (!c) return;
  const auto& [before, initial, windows] = *c;
  const auto flag = poll(r, time_measure_request(r.setup.addr), "time measurement");
  if (flag && flag->soe_flag != 1)
    r.fail(fmt::format("{} SOE records wait, the time measurement's SOE flag is 0", kManyChanges));
  const auto events = take_soe(r, kManyChanges);
  judge_entries(r, of_switched_point(sw, events), windows, initial);
  const auto status = changed_status(r, sw.group);
  if (!status)
    r.fail(fmt::format("group {} is not in the changed-teleindication block after {} changes",
                       sw.group, kManyChanges));
  else if (*status != before)
    r.fail(fmt::format("group {}: status {:02X} in the changed block, expected {:02X}", sw.group,
                       *status, before));
}

// Exactly `count` records wait: once they are recorded, the check knows what every answer
// must say until it has taken them: the flag of a time measurement and of telecontrol
// confirmations, the changed block, how many entries each SOE reply carries and the flag
// after it.
void soe_exact(Run& r, int count) {
  const Switch& sw = *r.setup.yk_switch;
  const auto c = changes(r, count);
  if (!c) return;
  const auto& [before, initial, windows] = *c;
  const bool knows = r.setup.still;
  if (knows) {
    r.known.soe_waiting = count;
    r.known.changed = std::vector<int>{sw.group};
  }
  poll(r, time_measure_request(r.setup.addr), "time measurement");
  // A select and cancel of the switching device change nothing; their confirmations carry
  // the flag.
  const std::uint8_t n = sw.number;
  expect_confirmation(r, yk_select_request(r.setup.addr, n, kActionClose),
                      {kFcYkSelect, n, kActionClose, 1}, r.setup.reply_wait);
  expect_confirmation(r, yk_cancel_request(r.setup.addr, n), {kFcYkCancel, n, std::nullopt, 1},
                      r.setup.yk_wait);
  telemetry(r);
  std::vector<SoeEvent> events;
  for (int i = 0; i < count / 12 + kDrainRounds; ++i) {
    const auto d = soe_poll(r);
    if (!d) return;
    const auto& got = std::get<SoeBody>(d->body).events;
    events.insert(events.end(), got.begin(), got.end());
    if (d->soe_flag != 1) break;
  }
  judge_entries(r, of_switched_point(sw, events), windows, initial);
  if (!knows) r.note("the station file moves teleindication: the flags were not judged exactly");
  if (count % 2 == 1) switch_back(r, initial);
}

constexpr Needs kControlAndStation{true, true, false};
constexpr Needs kControlStationSlow{true, true, true};

// The cases run only with a device to switch: the station file names it.
Case event_case(Case c) {
  auto body = std::move(c.body);
  c.body = [body](Run& r) {
    if (!r.setup.yk_switch)
      return r.not_applicable(
          "the station file links no succeeding telecontrol device to a teleindication point "
          "(linked_yx)");
    body(r);
  };
  if (!c.needs.slow) c.needs = kControlAndStation;
  return c;
}

}  // namespace

std::vector<Case> event_cases(const Setup& s) {
  const std::string point =
      s.yk_switch ? fmt::format("telecontrol {} (teleindication group {} position {})",
                                s.yk_switch->number, s.yk_switch->group, s.yk_switch->position)
                  : std::string("the switching device");
  std::vector<Case> out{
      event_case({"events.changed-group",
                  "a switched point's group is reported once with its states",
                  "A3, then AB and AD of " + point + ", then A2 until its group shows",
                  "the group once in the changed block, status = the A3 status with the "
                  "point switched",
                  {},
                  changed_group}),
      event_case({"events.soe-entry",
                  "a switched point gets one SOE entry with its identity, state and time",
                  "A3, then AB and AD of " + point + ", then A6 while the flag is 1",
                  "one entry of the point's group and position, the new state, a time within "
                  "the change's window on the station's clock (taken 300 ms later)",
                  {},
                  soe_entry}),
      event_case(
          {"events.soe-overflow",
           fmt::format("{} SOE records: the flag says more wait, none is lost", kManyChanges),
           fmt::format("{} executes of {}, A1, then A6 while records wait", kManyChanges, point),
           "A1's SOE flag 1; at most 12 entries a reply, the flag 1 while more wait; every "
           "entry in order; the group once in the changed block",
           {},
           soe_overflow}),
  };
  for (int count : {11, 12, 13})
    out.push_back(event_case(
        {fmt::format("events.soe-exact-{}", count),
         fmt::format("exactly {} SOE records waiting: every flag and count as they must be", count),
         fmt::format("{} executes of {}, A1, AB and AC, A2, then A6 while the flag is 1", count,
                     point),
         fmt::format("the flag 1 in every answer until the records are taken; the changed block "
                     "the point's group; SOE replies of {} entries, the flag after them 1 only "
                     "while records wait; each entry's time within its change's window",
                     count > 12 ? "12 and 1" : std::to_string(count)),
         {},
         [count](Run& r) { soe_exact(r, count); }}));
  out.push_back(event_case(
      {"events.soe-hundreds",
       fmt::format("{} SOE records in one run: more than 8 bits count, none lost", kHundreds),
       fmt::format("{} executes of {}, then A6 while the flag is 1", kHundreds, point),
       "every record delivered, in order, 12 a reply, each entry's time within its change's "
       "window",
       kControlStationSlow, [](Run& r) { soe_exact(r, kHundreds); }}));
  return out;
}

}  // namespace kzm::check
