// SPDX-License-Identifier: MIT
// Telecontrol: refusals without a select, of an unknown number and of an undefined action;
// select confirmed with its action echoed; select then execute or cancel confirmed as the
// device answers; a second select taking over; and, with --slow, the two timers. Every
// case that leaves a select standing cancels it, so that the next case starts with no
// telecontrol in progress. These cases operate the station: they run with --allow-control.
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

// The device never answers: the execute is confirmed negatively once YkRespTimeout has
// run out, and not before.
void silent_device(Run& r) {
  const Setup& s = r.setup;
  if (!s.yk_silent) return r.not_applicable("the station file has no device that never answers");
  if (!select(r, *s.yk_silent, kActionClose)) return;
  const auto sent = Probe::Clock::now();
  expect_confirmation(r, yk_execute_request(s.addr, *s.yk_silent),
                      {kFcYkExecute, *s.yk_silent, std::nullopt, 0}, seconds(s.resp_timeout_s + 3));
  const auto took = std::chrono::duration_cast<milliseconds>(Probe::Clock::now() - sent);
  if (took < seconds(s.resp_timeout_s))
    r.fail(fmt::format("confirmed after {} ms, before YkRespTimeout ({} s)", took.count(),
                       s.resp_timeout_s));
}

// A select left alone ends with YkLifeCycle, without a frame: an execute after it is refused.
// Time measurements keep the line busy meanwhile, so that a host that drops a silent line
// does not; they do not touch the telecontrol.
void select_expires(Run& r) {
  const Setup& s = r.setup;
  if (!s.station) r.note(fmt::format("YkLifeCycle taken as {} s", s.life_cycle_s));
  if (!select(r, s.yk_ok, kActionClose)) return;
  const auto end = Probe::Clock::now() + seconds(s.life_cycle_s + 2);
  while (Probe::Clock::now() < end && !r.failed() && !r.line.line_failed()) {
    expect_alive(r);
    for (const Decoded& d : r.line.listen(std::min<milliseconds>(
             seconds(5), std::chrono::duration_cast<milliseconds>(end - Probe::Clock::now()))))
      r.fail("a frame while the select expired: " + to_hex(d.frame));
  }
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
       "no confirmation before YkRespTimeout, then a negative one", kSlow, silent_device},
      {"yk.select-expires", "a select left alone expires without an answer",
       "AB " + ok + " CC, only time measurements for YkLifeCycle + 2 s, then AD " + ok,
       "no frame but their answers while waiting, then a negative execute confirmation", kSlow,
       select_expires},
  };
}

}  // namespace kzm::check
