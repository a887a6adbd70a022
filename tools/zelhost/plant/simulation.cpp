// SPDX-License-Identifier: MIT
// The device takes a command off the queue when it first sees it (state 1 to 2) and
// answers it once the point's delay has passed: state 3 with an acknowledgement for the
// requester, first word 0 for success and 1 for failure. "none" leaves the command
// unanswered. A command that its requester has replaced is forgotten.
#include "plant/simulation.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <set>

#include <fmt/format.h>

#include <zel/zelmdi.h>

namespace zelhost {

namespace {

using standin::Family;

// Plays the plant and the devices behind an outstation. The constructor sorts the station's points
// into lists, so that a period walks only what it changes. step() first moves the plant, where yc
// values swing or wander, a random yx point flips and dd counters grow, and then serves each
// device's commands. take() notes a command with its due time in pending_, serve() finds it there
// once due, and answer() may switch a linked yx point. write() and toggle_yx() set values from
// outside; yx changes from every side meet in set_yx() under yx_lock_.
const char *operation_name(int op) {
  switch (op) {
    case 1:
      return "select";
    case 2:
      return "execute";
    case 3:
      return "cancel";
  }
  return "command";
}

// Points mapped onto a field device, and static ones, keep what the device or the file
// gives them.
bool simulated(const Point &p) { return !p.source && !p.fixed; }

// The host's value of a point, which the plant then sets directly instead of looking it up
// every period.
template <typename Value>
Value *slot_of(standin::ValueStore<Value> *values, int appno) {
  // Without a store the result is null, and the periods then set the value through the host by its
  // number.
  return values ? values->find(appno) : nullptr;
}

// The first rule that matches wins, so a rule for one point must stand before a rule for its
// group. A rule without an appno must have a group, as it is read unchecked.
const MotionRule *rule_for(const Outstation &s, const Point &p, const MotionRule &fallback) {
  for (const MotionRule &r : s.simulation.rules)
    if (r.appno ? p.appno == *r.appno : p.group == *r.group) return &r;
  return &fallback;
}

}  // namespace

// Rules and yk points are kept as pointers into the station given here, so it must outlive this
// object and its lists must not be changed.
Simulation::Simulation(standin::Host &host, const Outstation &station, std::vector<int> devices)
    : host_(host),
      station_(station),
      devices_(std::move(devices)),
      task_(station.task.handle),
      rng_(station.simulation.seed) {
  standin::Task *task = host.task_by_handle(task_);
  // A point that does not move needs no row: a period then walks only what moves.
  for (const Point &p : points(station, Family::yc)) {
    if (p.appno < 0 || !simulated(p)) continue;
    const MotionRule *rule = rule_for(station, p, default_rule_);
    if (rule->motion == Motion::none) continue;
    yc_.push_back(
        {p.appno, p.order, p.value, p.value, rule, slot_of(task ? &task->yc : nullptr, p.appno)});
  }
  for (const Point &p : points(station, Family::dd))
    if (p.appno >= 0 && simulated(p))
      dd_.push_back(
          {p.appno, static_cast<uint32_t>(p.value), slot_of(task ? &task->dd : nullptr, p.appno)});
  for (const NumberPair &n : station.yx_numbers) yx_no_[n.appno] = n.no;
  std::set<int> linked;
  for (const Point &p : points(station, Family::yk))
    if (p.linked) linked.insert(*p.linked);
  for (const Point &p : points(station, Family::yx)) {
    if (p.appno < 0) continue;
    // Mapped and static points get a state as well, so write() and toggle_yx() accept them.
    yx_state_[p.appno] = p.value != 0;
    // Points linked to a yk point are left out, so that chance does not undo what a command has
    // switched.
    if (!linked.contains(p.appno) && yx_no_.contains(p.appno) && simulated(p))
      free_yx_.push_back(p.appno);
  }
  std::map<int, int> yk_no;
  for (const NumberPair &n : station.yk_numbers) yk_no[n.appno] = n.no;
  for (const Point &p : points(station, Family::yk)) {
    if (!yk_no.contains(p.appno)) continue;
    // A point with a source is not entered, so a command for it that reaches take() finds no point
    // and ends in failure.
    if (!p.source) yk_by_no_[yk_no[p.appno]] = &p;
  }
  // Runs parallel to devices_: the same index is the same device in both.
  pending_.resize(devices_.size());
}

// An outstation has a device or a few: a walk finds one sooner than a look-up.
std::map<uint64_t, Simulation::Pending> *Simulation::pending_of(int devNo) {
  for (size_t i = 0; i < devices_.size(); ++i)
    if (devices_[i] == devNo) return &pending_[i];
  return nullptr;
}

// INT64_MAX when no command of the device waits.
int64_t Simulation::serve_due_ms(int devNo) const {
  int64_t next = INT64_MAX;
  for (size_t i = 0; i < devices_.size(); ++i)
    if (devices_[i] == devNo)
      for (const auto &kv : pending_[i]) next = std::min(next, kv.second.due_ms);
  return next;
}

bool Simulation::due(int64_t &next, int period_ms, int64_t now_ms) {
  if (period_ms <= 0 || now_ms < next) return false;
  // Counted from now, not from the time missed, so a late step is not followed by a burst: with a
  // period of 1000, due at 5000 and called at 5300, the next is 6300.
  next = now_ms + period_ms;
  return true;
}

void Simulation::step(int64_t now_ms) {
  step_plant(now_ms);
  for (int devNo : devices_) serve(devNo, now_ms);
}

void Simulation::take(int devNo, standin::Command &cmd, int64_t now_ms) {
  std::map<uint64_t, Pending> *mine = pending_of(devNo);
  if (!mine) return;
  // A number without a point is taken all the same, with no delay, and answer() turns it into a
  // failure.
  auto p = yk_by_no_.find(cmd.rec.iPointNo);
  const Point *point = p == yk_by_no_.end() ? nullptr : p->second;
  host_.set_state(&cmd, ZEL_CMD_STATE_SENT);
  (*mine)[cmd.id] = {now_ms + (point ? point->delay_ms : 0), point};
}

void Simulation::step_plant(int64_t now_ms) {
  if (!started_) {
    // Nothing moves in the first step: the station starts with the file's values.
    started_ = true;
    next_yc_ = now_ms + station_.simulation.yc_period_ms;
    next_yx_ = now_ms + station_.simulation.yx_period_ms;
    next_dd_ = now_ms + station_.simulation.dd_period_ms;
  }
  if (due(next_yc_, station_.simulation.yc_period_ms, now_ms)) move_yc(now_ms);
  if (due(next_yx_, station_.simulation.yx_period_ms, now_ms)) change_random_yx();
  if (due(next_dd_, station_.simulation.dd_period_ms, now_ms)) grow_dd();
}

// Covers the plant only; waiting commands are in serve_due_ms(). Before the first step it is 0, so
// that step is due at once, and with every period off it is INT64_MAX.
int64_t Simulation::next_due_ms() const {
  if (!started_) return 0;
  const SimulationConfig &sim = station_.simulation;
  int64_t next = INT64_MAX;
  if (sim.yc_period_ms > 0) next = std::min(next, next_yc_);
  if (sim.yx_period_ms > 0) next = std::min(next, next_yx_);
  if (sim.dd_period_ms > 0) next = std::min(next, next_dd_);
  return next;
}

void Simulation::move_yc(int64_t now_ms) {
  for (Moving &m : yc_) {
    const MotionRule &r = *m.rule;
    if (r.motion == Motion::sine) {
      // The phase comes from the time itself, so missed or late steps do not shift the curve. With
      // an initial value of 50, amplitude 10, period 60 s and order 0, 15000 ms gives a quarter
      // turn and the value 60. The order sets points apart from each other.
      double phase = 2 * std::numbers::pi * static_cast<double>(now_ms) / (r.period_s * 1000);
      m.value = m.initial + r.amplitude * std::sin(phase + 0.2 * m.order);
    } else {
      std::uniform_real_distribution<double> d(-r.step, r.step);
      // The walk goes on from the last value, also one set by write(), and is held within the
      // rule's limits.
      m.value = std::clamp(m.value + d(rng_), r.min, r.max);
    }
    if (m.slot)
      m.slot->set_value(static_cast<float>(m.value));
    else
      host_.set_yc(task_, m.appno, static_cast<float>(m.value));
  }
}

void Simulation::change_random_yx() {
  // With an empty list, size() - 1 would wrap round and the pick would index past the end.
  if (free_yx_.empty()) return;
  std::uniform_int_distribution<size_t> pick(0, free_yx_.size() - 1);
  int appno = free_yx_[pick(rng_)];
  // Held over both reading the state and setting it, so no write() or toggle_yx() comes between
  // them.
  std::lock_guard<std::mutex> hold(yx_lock_);
  set_yx(appno, !yx_state_[appno]);
}

// A new state enters the value store, the change queue and the SOE queue of every
// device. Called with yx_lock_ held.
void Simulation::set_yx(int appno, bool state) {
  yx_state_[appno] = state;
  host_.set_yx(task_, appno, state);
  auto no = yx_no_.find(appno);
  // A point without a number has its value stored but is not reported as a change.
  if (no == yx_no_.end()) return;
  zel_datetime_t now = host_.datetime();
  // When set, this replaces the queues below. It runs with yx_lock_ held, so it must not call
  // toggle_yx() or write a yx point, which would wait for the same lock.
  if (record) return record(no->second, state, now);
  for (int devNo : devices_) {
    host_.push_change(devNo, no->second);
    host_.push_soe(devNo, no->second, state, now);
  }
}

bool Simulation::write(Family f, int appno, double value) {
  standin::Task *task = host_.task_by_handle(task_);
  if (!task) return false;
  switch (f) {
    case Family::yc: {
      if (!task->yc.contains(appno)) return false;
      auto m =
          std::find_if(yc_.begin(), yc_.end(), [&](const Moving &y) { return y.appno == appno; });
      // Both are set, so that a sine swings about the new value and a walk starts from it.
      if (m != yc_.end()) m->value = m->initial = value;
      host_.set_yc(task_, appno, static_cast<float>(value));
      return true;
    }
    case Family::dd: {
      if (!task->dd.contains(appno)) return false;
      uint32_t count = static_cast<uint32_t>(value);
      auto c =
          std::find_if(dd_.begin(), dd_.end(), [&](const Counter &d) { return d.appno == appno; });
      if (c != dd_.end()) c->value = count;
      host_.set_dd(task_, appno, count);
      return true;
    }
    case Family::yx: {
      std::lock_guard<std::mutex> hold(yx_lock_);
      auto it = yx_state_.find(appno);
      if (it == yx_state_.end()) return false;
      // Writing the state a point already has succeeds but makes no event.
      if (it->second != (value != 0)) set_yx(appno, value != 0);
      return true;
    }
    case Family::yk:
      break;
  }
  return false;
}

bool Simulation::toggle_yx(int appno) {
  std::lock_guard<std::mutex> hold(yx_lock_);
  auto it = yx_state_.find(appno);
  if (it == yx_state_.end()) return false;
  set_yx(appno, !it->second);
  return true;
}

void Simulation::grow_dd() {
  for (Counter &c : dd_) {
    c.value += station_.simulation.dd_step;  // wraps like a real counter
    if (c.slot)
      c.slot->set_value(c.value);
    else
      host_.set_dd(task_, c.appno, c.value);
  }
}

void Simulation::serve(int devNo, int64_t now_ms) {
  std::map<uint64_t, Pending> *mine = pending_of(devNo);
  if (!mine || mine->empty()) return;
  std::map<uint64_t, Pending> &pending = *mine;
  std::set<uint64_t> present;
  for (standin::Command *cmd : host_.commands(devNo)) {
    present.insert(cmd->id);
    auto it = pending.find(cmd->id);
    if (it == pending.end() || now_ms < it->second.due_ms) continue;
    // Fetched before the erase, which ends the iterator. The entry goes before the answer, so a
    // command still in the host's queue is not answered again.
    const Point *point = it->second.point;
    pending.erase(it);
    answer(devNo, *cmd, point);
  }
  std::erase_if(pending, [&](const auto &kv) { return !present.contains(kv.first); });
}

void Simulation::answer(int devNo, standin::Command &cmd, const Point *point) {
  Answer a = point ? point->answer : Answer::failure;
  const char *op = operation_name(cmd.rec.iOperation);
  if (a == Answer::none) {
    if (note)
      note(devNo, fmt::format("device leaves telecontrol {} {} unanswered", cmd.rec.iPointNo, op));
    return;
  }
  host_.set_state(&cmd, ZEL_CMD_STATE_ANSWERED);
  host_.set_ack(&cmd, cmd.requester, a == Answer::success ? 0 : 1);
  if (note)
    note(devNo, fmt::format("device answers telecontrol {} {}: {}", cmd.rec.iPointNo, op,
                            a == Answer::success ? "success" : "failure"));
  // Only a successful execute moves the linked point; select and cancel are just acknowledged.
  // Success implies a point, so the first test also guards the pointer in the last.
  if (a != Answer::success || cmd.rec.iOperation != 2 || !point->linked) return;
  bool state = cmd.rec.iCtrlValue != 0;
  {
    std::lock_guard<std::mutex> hold(yx_lock_);
    // A point already in the wanted state gives no event and no note.
    if (yx_state_[*point->linked] == state) return;
    set_yx(*point->linked, state);
  }
  // The lock is released by now, so the note does not hold up other yx changes.
  if (note) note(devNo, fmt::format("yx point {} switched to {}", *point->linked, state ? 1 : 0));
}

}  // namespace zelhost
