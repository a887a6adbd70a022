// SPDX-License-Identifier: MIT
// Telecontrol in every order: a table of request sequences over the select, execute and
// cancel of two devices that switch teleindication points (A and B), one that fails (F)
// and a number the station lacks (U), with reconnects and another address in between.
// Each step's confirmation is judged whole (code, address, number, echoed action, result);
// what the station did at its devices shows in the points A and B switch, read before and
// after. Each sequence starts with both points open and no telecontrol in progress.
#include <fmt/format.h>

#include "check/judge.h"
#include "codec/requests.h"

namespace kzm::check {
namespace {

enum class Op { select, execute, cancel, reconnect };
enum class Dev { a, b, f, u };

struct Step {
  Op op;
  Dev dev = Dev::a;
  std::uint8_t action = kActionClose;  // a select's
  int result = 1;                      // of the confirmation
  Dev carries = Dev::a;                // the number the confirmation carries
};

// The state of the two switched points after the sequence.
enum class After { unchanged, a_closed, b_closed, one_closed };

struct Sequence {
  const char* id;
  const char* title;
  std::vector<Step> steps;
  After after;
  std::uint8_t addr = 0;  // 0: the check's address
};

Step sel(Dev d, int result = 1, std::uint8_t action = kActionClose) {
  return {Op::select, d, action, result, d};
}
Step exe(Dev d, int result, Dev carries) { return {Op::execute, d, 0, result, carries}; }
Step can(Dev d, int result, Dev carries) { return {Op::cancel, d, 0, result, carries}; }
Step exe(Dev d, int result = 1) { return exe(d, result, d); }
Step can(Dev d, int result = 1) { return can(d, result, d); }
const Step kReconnect{Op::reconnect};

using D = Dev;

const std::vector<Sequence>& sequences() {
  static const std::vector<Sequence> table{
      {"cancel-then-execute",
       "an execute after a confirmed cancel is refused",
       {sel(D::a), can(D::a), exe(D::a, 0)},
       After::unchanged},
      {"cancel-twice",
       "a second cancel is refused",
       {sel(D::a), can(D::a), can(D::a, 0)},
       After::unchanged},
      {"execute-twice",
       "a second execute is refused: the first ended the telecontrol",
       {sel(D::a), exe(D::a), exe(D::a, 0)},
       After::a_closed},
      {"reselect-action",
       "a select over one in progress brings its own action",
       {sel(D::a, 1, kActionOpen), sel(D::a), exe(D::a)},
       After::a_closed},
      {"select-other",
       "a select of another number replaces the one in progress",
       {sel(D::a), sel(D::b), exe(D::b)},
       After::b_closed},
      {"unknown-select-while-active",
       "a refused select leaves the telecontrol in progress",
       {sel(D::a), sel(D::u, 0), exe(D::a)},
       After::a_closed},
      {"bad-action-while-active",
       "a select with an undefined action leaves it too",
       {sel(D::a), sel(D::a, 0, 0x55), exe(D::a)},
       After::a_closed},
      {"unknown-execute-while-active",
       "an execute of a number the station lacks leaves it",
       {sel(D::a), exe(D::u, 0), exe(D::a)},
       After::a_closed},
      {"unknown-cancel-while-active",
       "a cancel of a number the station lacks leaves it",
       {sel(D::a), can(D::u, 0), exe(D::a)},
       After::a_closed},
      {"execute-other-number",
       "an execute of another number is confirmed with the select's",
       {sel(D::a), exe(D::b, 1, D::a)},
       After::one_closed},
      {"cancel-other-number",
       "a cancel of another number is confirmed with the select's",
       {sel(D::a), can(D::b, 1, D::a), exe(D::a, 0)},
       After::unchanged},
      {"failed-execute-ends",
       "a failed execute ends the telecontrol",
       {sel(D::f), exe(D::f, 0), exe(D::f, 0)},
       After::unchanged},
      {"close-then-open",
       "a closed point opens again with a second telecontrol",
       {sel(D::a), exe(D::a), sel(D::a, 1, kActionOpen), exe(D::a)},
       After::unchanged},
      {"reconnect-forgets",
       "a selection does not outlive the line it was made on",
       {sel(D::a), kReconnect, exe(D::a, 0)},
       After::unchanged},
      {"reconnect-then-operate",
       "after a reconnect a new telecontrol runs as the first",
       {sel(D::b), kReconnect, sel(D::a), exe(D::a)},
       After::a_closed},
      {"other-address",
       "telecontrol to another address than the polls before it",
       {sel(D::a), exe(D::a)},
       After::a_closed,
       0x5A},
  };
  return table;
}

struct Devices {
  std::uint8_t a, b, u;
  std::optional<std::uint8_t> f;
  Switch sa, sb;
};

std::uint8_t number(const Devices& d, Dev which) {
  switch (which) {
    case Dev::a:
      return d.a;
    case Dev::b:
      return d.b;
    case Dev::f:
      return *d.f;
    case Dev::u:
      break;
  }
  return d.u;
}

std::optional<std::uint8_t> status_of(Run& r, int group) {
  const auto d = poll(r, all_yx_request(r.setup.addr), "all-teleindication reply");
  if (!d) return std::nullopt;
  return std::get<AllYxBody>(d->body).status[static_cast<std::size_t>(group)];
}

bool is_set(Run& r, const Switch& sw, bool& set) {
  const auto status = status_of(r, sw.group);
  if (status) set = (*status >> sw.position & 1) != 0;
  return status.has_value();
}

// One step: the request, and its confirmation judged whole.
bool run_step(Run& r, const Devices& d, const Step& s, std::uint8_t addr) {
  if (s.op == Op::reconnect) return r.line.reconnect();
  const std::uint8_t n = number(d, s.dev);
  Bytes request;
  std::uint8_t code = kFcYkSelect;
  if (s.op == Op::select) request = yk_select_request(addr, n, s.action);
  if (s.op == Op::execute) {
    request = yk_execute_request(addr, n);
    code = kFcYkExecute;
  }
  if (s.op == Op::cancel) {
    request = yk_cancel_request(addr, n);
    code = kFcYkCancel;
  }
  const std::optional<std::uint8_t> action =
      s.op == Op::select ? std::optional<std::uint8_t>(s.action) : std::nullopt;
  const auto wait = s.op == Op::select ? r.setup.reply_wait : r.setup.yk_wait;
  const auto b = expect_confirmation(
      r, request, {code, number(d, s.carries), action, static_cast<std::uint8_t>(s.result)}, wait);
  return b.has_value();
}

// Opens the point with a telecontrol when it is closed.
bool open_point(Run& r, std::uint8_t n, const Switch& sw) {
  bool set = false;
  if (!is_set(r, sw, set)) return false;
  if (!set) return true;
  return run_step(r, {n, n, n, std::nullopt, sw, sw}, sel(D::a, 1, kActionOpen), r.setup.addr) &&
         run_step(r, {n, n, n, std::nullopt, sw, sw}, exe(D::a), r.setup.addr);
}

void judge_after(Run& r, const Devices& d, After after) {
  bool a = false, b = false;
  if (!is_set(r, d.sa, a) || !is_set(r, d.sb, b)) return;
  const bool ok = after == After::unchanged  ? !a && !b
                  : after == After::a_closed ? a && !b
                  : after == After::b_closed ? !a && b
                                             : a != b;
  if (ok) return;
  static constexpr const char* kWant[] = {"both open", "A closed, B open", "A open, B closed",
                                          "exactly one of them closed"};
  r.fail(
      fmt::format("after the sequence the point of {} (A, group {} position {}) is {}, "
                  "that of {} (B, group {} position {}) {}: expected {}",
                  d.a, d.sa.group, d.sa.position, a ? "closed" : "open", d.b, d.sb.group,
                  d.sb.position, b ? "closed" : "open", kWant[static_cast<int>(after)]));
}

void run_sequence(Run& r, const Sequence& q) {
  const Setup& s = r.setup;
  if (s.switches.size() < 2)
    return r.not_applicable(
        "the station file links fewer than two succeeding telecontrol devices to "
        "teleindication points (linked_yx)");
  const bool needs_f =
      std::any_of(q.steps.begin(), q.steps.end(), [](const Step& t) { return t.dev == Dev::f; });
  if (needs_f && !s.yk_failing) return r.not_applicable("the station file has no failing device");
  const bool reconnects = std::any_of(q.steps.begin(), q.steps.end(),
                                      [](const Step& t) { return t.op == Op::reconnect; });
  if (reconnects && !r.line.can_reconnect())
    return r.not_applicable("reconnects a TCP line: the line is a serial port");
  const Devices d{s.switches[0].number, s.switches[1].number, s.yk_unknown,
                  s.yk_failing,         s.switches[0],        s.switches[1]};
  // Nothing in progress, both points open: the sequence starts from a known place.
  r.line.ask(yk_cancel_request(s.addr, d.a), s.yk_wait, 0);
  r.known.forget();
  if (!open_point(r, d.a, d.sa) || !open_point(r, d.b, d.sb)) return;
  for (const Step& step : q.steps)
    if (!run_step(r, d, step, q.addr ? q.addr : s.addr) || r.failed()) return;
  judge_after(r, d, q.after);
}

std::string step_text(const Step& s) {
  static constexpr const char* kDev[] = {"A", "B", "F", "U"};
  const char* dev = kDev[static_cast<int>(s.dev)];
  const std::string want = s.result ? "+" : "-";
  const std::string of =
      s.carries != s.dev ? std::string(" for ") + kDev[static_cast<int>(s.carries)] : "";
  switch (s.op) {
    case Op::select:
      return fmt::format("AB {} {:02X} ({}{})", dev, s.action, want, of);
    case Op::execute:
      return fmt::format("AD {} ({}{})", dev, want, of);
    case Op::cancel:
      return fmt::format("AC {} ({}{})", dev, want, of);
    case Op::reconnect:
      break;
  }
  return "reconnect";
}

constexpr Needs kControlAndStation{true, true, false};

}  // namespace

std::vector<Case> yk_sequence_cases(const Setup& s) {
  std::string who =
      "A, B: two devices that switch points; F: one that fails; U: a number "
      "the station lacks";
  if (s.switches.size() >= 2)
    who = fmt::format("A = {}, B = {}, F = {}, U = {}", s.switches[0].number, s.switches[1].number,
                      s.yk_failing ? std::to_string(*s.yk_failing) : std::string("none"),
                      s.yk_unknown);
  std::vector<Case> out;
  for (const Sequence& q : sequences()) {
    std::string steps;
    for (const Step& t : q.steps) steps += (steps.empty() ? "" : ", ") + step_text(t);
    if (q.addr) steps += fmt::format(", all to address {:02X}", q.addr);
    static constexpr const char* kAfter[] = {"both points open", "A's point closed, B's open",
                                             "B's point closed, A's open",
                                             "exactly one of the two points closed"};
    out.push_back({std::string("yk.seq.") + q.id, q.title, steps + " (" + who + ")",
                   "each confirmation as marked (+ positive, - negative, its code, address and "
                   "number); then " +
                       std::string(kAfter[static_cast<int>(q.after)]),
                   kControlAndStation, [&q](Run& r) { run_sequence(r, q); }});
  }
  return out;
}

}  // namespace kzm::check
