// SPDX-License-Identifier: MIT
// Telecontrol: refusals without a select, of an unknown number and of an undefined action;
// select confirmed with its action echoed; select then execute or cancel confirmed as the
// device answers; a second select taking over; and, with --slow, the two timers, each
// measured from its start. Every case that leaves a select standing cancels it or lets it
// expire, so that the next case starts with no telecontrol in progress. These cases
// operate the station: they run with --allow-control. The sequences over several
// requests are in yk_sequences.cpp.
#include <algorithm>

#include <fmt/format.h>

#include "check/judge.h"
#include "codec/requests.h"

namespace kzm::check {
namespace {

using std::chrono::seconds;

// What a device's confirmation must say: 1 for success, 0 for failure, unknown without a
// station file.
std::optional<std::uint8_t> device_result(const Setup& s, std::uint8_t number) {
  if (!s.station) return std::nullopt;
  for (const ModelPoint& p : s.station->yk)
    if (p.order == number) return p.answer == "success" ? 1 : 0;
  return std::nullopt;
}

bool select(Run& r, std::uint8_t number, std::uint8_t action, std::uint8_t result = 1) {
  const auto b = expect_confirmation(r, yk_select_request(r.setup.addr, number, action),
                                     {kFcYkSelect, number, action, result}, r.setup.reply_wait);
  return b && b->result == result && !r.failed();
}

void finish(Run& r, std::uint8_t code, std::uint8_t number) {
  const Bytes request = code == kFcYkCancel ? yk_cancel_request(r.setup.addr, number)
                                            : yk_execute_request(r.setup.addr, number);
  expect_confirmation(r, request, {code, number, std::nullopt, device_result(r.setup, number)},
                      r.setup.yk_wait);
}

void refused(Run& r, const Bytes& request, YkExpect e) {
  e.result = 0;
  expect_confirmation(r, request, e, r.setup.reply_wait);
}

void select_and_cancel(Run& r, std::uint8_t action) {
  if (select(r, r.setup.yk_ok, action)) finish(r, kFcYkCancel, r.setup.yk_ok);
}

void select_and_execute(Run& r, std::optional<std::uint8_t> number) {
  if (!number) return r.not_applicable("the station file has no such device");
  if (select(r, *number, kActionClose)) finish(r, kFcYkExecute, *number);
}

void second_select(Run& r) {
  const Setup& s = r.setup;
  if (!select(r, s.yk_ok, kActionClose) || !select(r, s.yk_ok2, kActionOpen)) return;
  finish(r, kFcYkCancel, s.yk_ok2);
}

// A timer runs out once more than its value has passed, noticed within the second after:
// a confirmation it causes comes in (T, T + 1 s] from the timer's start, give or take a
// few hundred ms and the round trip.
constexpr milliseconds kTimerSlack{300};

using Moment = Probe::Clock::time_point;

double seconds_since(Moment t) {
  return std::chrono::duration<double>(Probe::Clock::now() - t).count();
}

void judge_timer(Run& r, const char* timer, int value_s, Moment start, const char* from,
                 milliseconds round_trip) {
  const double took = seconds_since(start);
  const double slack = std::chrono::duration<double>(kTimerSlack + round_trip).count();
  if (took < value_s - slack || took > value_s + 1 + slack)
    r.fail(
        fmt::format("the negative confirmation came {:.2f} s after the {}: {} ({} s) runs out "
                    "between {} and {} s, give or take {:.2f} s",
                    took, from, timer, value_s, value_s, value_s + 1, slack));
  else
    r.note(fmt::format("confirmed {:.2f} s after the {}", took, from));
}

// Waits `for_s` seconds from `start` with time measurements on the line (a host may drop
// a silent one); they do not touch the telecontrol, and nothing else may come.
void keep_busy(Run& r, Moment start, double for_s) {
  const auto end = start + std::chrono::duration_cast<Probe::Clock::duration>(
                               std::chrono::duration<double>(for_s));
  while (Probe::Clock::now() < end && !r.failed() && !r.line.line_failed()) {
    expect_alive(r);
    const auto left = std::chrono::duration_cast<milliseconds>(end - Probe::Clock::now());
    for (const Decoded& d : r.line.listen(std::min<milliseconds>(milliseconds(2000), left)))
      r.fail("a frame while the telecontrol waited: " + to_hex(d.frame));
  }
}

// The select's confirmation, with the moment the select went out and its round trip.
std::optional<std::pair<Moment, milliseconds>> timed_select(Run& r, std::uint8_t number) {
  const Moment sent = Probe::Clock::now();
  if (!select(r, number, kActionClose)) return std::nullopt;
  return std::pair(sent, std::chrono::duration_cast<milliseconds>(Probe::Clock::now() - sent));
}

// The device never answers: the execute is confirmed negatively once YkRespTimeout,
// counted from the execute, has run out.
void silent_device(Run& r) {
  const Setup& s = r.setup;
  if (!s.yk_silent) return r.not_applicable("the station file has no device that never answers");
  const auto sel = timed_select(r, *s.yk_silent);
  if (!sel) return;
  const Moment sent = Probe::Clock::now();
  expect_confirmation(r, yk_execute_request(s.addr, *s.yk_silent),
                      {kFcYkExecute, *s.yk_silent, std::nullopt, 0}, seconds(s.resp_timeout_s + 3));
  if (!r.failed()) judge_timer(r, "YkRespTimeout", s.resp_timeout_s, sent, "execute", sel->second);
}

// The execute goes out half a second before YkLifeCycle, counted from the select, runs
// out: the life cycle ends it before YkRespTimeout, counted from the execute, can.
void life_over_execute(Run& r) {
  const Setup& s = r.setup;
  if (!s.yk_silent) return r.not_applicable("the station file has no device that never answers");
  if (s.resp_timeout_s < 2)
    return r.not_applicable("YkRespTimeout below 2 s: it would run out with YkLifeCycle");
  const auto sel = timed_select(r, *s.yk_silent);
  if (!sel) return;
  keep_busy(r, sel->first, s.life_cycle_s - 0.5);
  expect_confirmation(r, yk_execute_request(s.addr, *s.yk_silent),
                      {kFcYkExecute, *s.yk_silent, std::nullopt, 0}, seconds(s.resp_timeout_s + 3));
  if (!r.failed()) judge_timer(r, "YkLifeCycle", s.life_cycle_s, sel->first, "select", sel->second);
}

// A select left alone is in progress until YkLifeCycle has passed: a cancel just before is
// confirmed positively.
void select_alive(Run& r) {
  const Setup& s = r.setup;
  if (!s.station) r.note(fmt::format("YkLifeCycle taken as {} s", s.life_cycle_s));
  const auto sel = timed_select(r, s.yk_ok);
  if (!sel) return;
  keep_busy(r, sel->first, s.life_cycle_s - std::chrono::duration<double>(kTimerSlack).count());
  finish(r, kFcYkCancel, s.yk_ok);
}

// ... and ends, without a frame, within the second after: an execute then is refused.
void select_expires(Run& r) {
  const Setup& s = r.setup;
  if (!s.station) r.note(fmt::format("YkLifeCycle taken as {} s", s.life_cycle_s));
  const auto sel = timed_select(r, s.yk_ok);
  if (!sel) return;
  keep_busy(r, sel->first,
            s.life_cycle_s + 1 + std::chrono::duration<double>(kTimerSlack + sel->second).count());
  refused(r, yk_execute_request(s.addr, s.yk_ok), {kFcYkExecute, s.yk_ok, std::nullopt, 0});
}

constexpr Needs kControl{true, false, false};
constexpr Needs kSlow{true, false, true};

}  // namespace

std::vector<Case> yk_cases(const Setup& s) {
  const std::string ok = std::to_string(s.yk_ok), ok2 = std::to_string(s.yk_ok2);
  const std::string unknown = std::to_string(s.yk_unknown);
  return {
      {"yk.execute-unselected", "an execute without a select is refused", "AD " + ok,
       "negative execute confirmation for " + ok, kControl,
       [](Run& r) {
         refused(r, yk_execute_request(r.setup.addr, r.setup.yk_ok),
                 {kFcYkExecute, r.setup.yk_ok, std::nullopt, 0});
       }},
      {"yk.cancel-unselected", "a cancel without a select is refused", "AC " + ok,
       "negative cancel confirmation for " + ok, kControl,
       [](Run& r) {
         refused(r, yk_cancel_request(r.setup.addr, r.setup.yk_ok),
                 {kFcYkCancel, r.setup.yk_ok, std::nullopt, 0});
       }},
      {"yk.unknown-number", "a select of a number the station lacks is refused",
       "AB " + unknown + " CC", "negative select confirmation echoing " + unknown + " and CC",
       kControl,
       [](Run& r) {
         if (!r.setup.station)
           r.note(fmt::format("{} taken as a number the station lacks", r.setup.yk_unknown));
         refused(r, yk_select_request(r.setup.addr, r.setup.yk_unknown, kActionClose),
                 {kFcYkSelect, r.setup.yk_unknown, kActionClose, 0});
       }},
      {"yk.bad-action", "a select with an action other than CC and 33 is refused",
       "AB " + ok + " 55", "negative select confirmation echoing 55", kControl,
       [](Run& r) {
         refused(r, yk_select_request(r.setup.addr, r.setup.yk_ok, 0x55),
                 {kFcYkSelect, r.setup.yk_ok, 0x55, 0});
       }},
      {"yk.select-close", "a select to close is confirmed with its action, then cancelled",
       "AB " + ok + " CC, then AC " + ok,
       "positive select confirmation echoing CC, then the cancel confirmation", kControl,
       [](Run& r) { select_and_cancel(r, kActionClose); }},
      {"yk.select-open", "a select to open is confirmed with its action, then cancelled",
       "AB " + ok + " 33, then AC " + ok,
       "positive select confirmation echoing 33, then the cancel confirmation", kControl,
       [](Run& r) { select_and_cancel(r, kActionOpen); }},
      {"yk.select-execute", "select then execute is confirmed as the device answers",
       "AB " + ok + " CC, AD " + ok,
       "positive select, then the execute confirmation (positive when the device succeeds)",
       kControl, [](Run& r) { select_and_execute(r, r.setup.yk_ok); }},
      {"yk.execute-failing-device", "an execute the device fails is confirmed negatively",
       "AB N CC, AD N for a device that fails", "positive select, negative execute confirmation",
       kControl, [](Run& r) { select_and_execute(r, r.setup.yk_failing); }},
      {"yk.second-select", "a second select replaces the first",
       "AB " + ok + " CC, AB " + ok2 + " 33, AC " + ok2,
       "both selects confirmed, the cancel confirmation carries " + ok2, kControl, second_select},
      {"yk.execute-silent-device", "an execute the device never answers times out negatively",
       "AB N CC, AD N for a device that never answers",
       "a negative confirmation YkRespTimeout to YkRespTimeout + 1 s after the execute "
       "(+- 0.3 s and the round trip)",
       kSlow, silent_device},
      {"yk.life-over-execute", "YkLifeCycle, counted from the select, ends a waiting execute",
       "AB N CC, time measurements, AD N 0.5 s before YkLifeCycle, for a device that never "
       "answers",
       "a negative confirmation YkLifeCycle to YkLifeCycle + 1 s after the select (+- 0.3 s "
       "and the round trip)",
       kSlow, life_over_execute},
      {"yk.select-alive", "a select left alone is in progress until YkLifeCycle",
       "AB " + ok + " CC, time measurements until 0.3 s before YkLifeCycle, then AC " + ok,
       "no frame but their answers while waiting, then the cancel confirmed positively", kSlow,
       select_alive},
      {"yk.select-expires", "a select left alone expires without an answer",
       "AB " + ok + " CC, time measurements for YkLifeCycle + 1.3 s and the round trip, then AD " +
           ok,
       "no frame but their answers while waiting, then a negative execute confirmation", kSlow,
       select_expires},
  };
}

}  // namespace kzm::check
