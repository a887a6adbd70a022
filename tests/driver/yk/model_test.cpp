// SPDX-License-Identifier: MIT
// Model-based test of the telecontrol: a small reference model of the state table and a
// seeded generator of requests, host acknowledgements, clock steps, closed passes and
// resets. Every step ends with one scheduling pass; the frames sent, the commands queued
// and the telecontrol state after it are compared with the model. A failing sequence is
// shrunk and printed as a replay.
//
// KZ_YK_MODEL_SEEDS=first:count runs those seeds instead of the fixed set;
// KZ_YK_MODEL_SECONDS=n runs fresh seeds for n seconds.
#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <random>
#include <sstream>

#include <gtest/gtest.h>

#include "yk_support.h"

namespace {

using namespace yktest;
using kztest::Station;

// ----- configuration shared by driver and model -------------------------------------

// Telecontrol table as the host lists it: application number, group, order, host
// number. Order 7 stands in two groups; 99 stands in group -1 and has no host number.
const std::vector<YkPoint> kPoints = {{10, 1, 1, 101}, {11, 1, 2, 102},   {12, 2, 7, 112},
                                      {13, 1, 7, 113}, {14, 3, 200, 114}, {15, -1, 99, -1}};
constexpr uint8_t kNumbers[] = {1, 2, 7, 200, 99, 3, 0};  // the last two are not configured
constexpr uint8_t kBadActions[] = {0x55, 0x00, 0xFF, 0xCD};
constexpr uint8_t kAddrs[] = {0x01, 0x00, 0xFF};
// Pairs of life cycle and response timeout. passed() reads them as unsigned, so -1 becomes
// 4294967295 and does not run out while the clock moves forward. 65596 is 65536 + 60: cut to 16
// bits it would act as 60 and expire far too early. {10, 40} lets the life cycle end before the
// response timeout can.
constexpr int32_t kLimits[][2] = {{60, 10}, {40, 10}, {10, 40},    {0, 0}, {5, 3},
                                  {-1, 10}, {60, -1}, {65596, 10}, {3, -2}};

// ----- steps ---------------------------------------------------------------------------

enum class Kind {
  select,
  execute,
  cancel,
  malformed,
  ack_ours,
  foreign,
  drop_first,
  pass,
  // The clock still moves, but the model skips supervision, so a timeout that falls due here is
  // judged on the next open pass.
  closed,
  reset
};

// The clock moves by dt before the step's action; the step's pass follows it.
struct Step {
  Kind kind;
  int32_t dt = 0;
  uint8_t no = 0, action = 0, addr = 0;  // requests
  int32_t value = 0;                     // ack result, reset reason
  int who = 0;                           // foreign: requester 1 or 2
  uint8_t type = 0;                      // foreign: command type
  int state = 0;                         // foreign: command state
  bool ack = false;  // foreign: carries an acknowledgement (value) for the driver
};

// The unary plus turns a uint8_t into an int; without it the stream would print the number as a
// character.
std::string describe(const Step &s) {
  std::ostringstream o;
  if (s.dt != 0) o << "clock " << (s.dt > 0 ? "+" : "") << s.dt << " s, ";
  auto hex = [](unsigned v) {
    char b[8];
    std::snprintf(b, sizeof b, "0x%02X", v);
    return std::string(b);
  };
  switch (s.kind) {
    case Kind::select:
      o << "select no=" << +s.no << " action=" << hex(s.action) << " addr=" << hex(s.addr);
      break;
    case Kind::execute:
      o << "execute no=" << +s.no << " addr=" << hex(s.addr);
      break;
    case Kind::cancel:
      o << "cancel no=" << +s.no << " addr=" << hex(s.addr);
      break;
    case Kind::malformed:
      o << "execute with one byte too many, no=" << +s.no << " addr=" << hex(s.addr);
      break;
    case Kind::ack_ours:
      o << "host acknowledges the driver's command with " << s.value;
      break;
    case Kind::foreign:
      o << "requester " << s.who << " queues type " << +s.type << " in state " << s.state;
      if (s.ack) o << " acknowledged for the driver with " << s.value;
      break;
    case Kind::drop_first:
      o << "host drops its first command";
      break;
    case Kind::pass:
      o << "pass";
      break;
    case Kind::closed:
      o << "pass on a closed channel";
      break;
    case Kind::reset:
      o << "reset reason " << s.value;
      break;
  }
  return o.str();
}

// Holds all a run needs; the seed is carried along for the report and is not used again once the
// steps exist.
struct Sequence {
  uint64_t seed;
  int32_t life, resp;
  std::vector<Step> steps;
};

Sequence generate(uint64_t seed) {
  // One generator feeds every choice in a fixed order, so adding, removing or moving a draw
  // changes what all seeds mean. Plain remainders of mt19937_64 give the same sequence with any
  // standard library.
  std::mt19937_64 rng(seed);
  auto pick = [&rng](auto &arr) { return arr[rng() % std::size(arr)]; };
  auto chance = [&rng](int percent) { return static_cast<int>(rng() % 100) < percent; };
  Sequence q{seed, 0, 0, {}};
  const auto &lim = kLimits[rng() % std::size(kLimits)];
  q.life = lim[0];
  q.resp = lim[1];
  // 20 to 60 steps.
  const int n = 20 + static_cast<int>(rng() % 41);
  for (int i = 0; i < n; ++i) {
    Step s{Kind::pass};
    // Cumulative percentages: 20 select, 15 execute, 10 cancel, 3 malformed, 11 own
    // acknowledgement, 5 foreign, 2 drop, 24 plain pass, 4 closed, 6 reset.
    const int r = static_cast<int>(rng() % 100);
    // Number and address are drawn for every kind, also for those that ignore them.
    s.no = chance(80) ? pick(kNumbers) : static_cast<uint8_t>(rng());
    s.addr = chance(70) ? kAddr : pick(kAddrs);
    if (r < 20) {
      s.kind = Kind::select;
      s.action = chance(85) ? (chance(50) ? kClose : kOpen) : pick(kBadActions);
    } else if (r < 35) {
      s.kind = Kind::execute;
    } else if (r < 45) {
      s.kind = Kind::cancel;
    } else if (r < 48) {
      s.kind = Kind::malformed;
    } else if (r < 59) {
      s.kind = Kind::ack_ours;
      // 0 is the one value the model counts as success; 5 and -1 must both give a negative
      // confirmation.
      s.value = chance(65) ? 0 : (chance(50) ? 5 : -1);
    } else if (r < 64) {
      s.kind = Kind::foreign;
      s.who = 1 + static_cast<int>(rng() % 2);
      s.type = chance(60) ? ZEL_CMD_TYPE_YK : 7;
      s.state = chance(70) ? ZEL_CMD_STATE_ANSWERED : ZEL_CMD_STATE_SENT;
      s.ack = chance(70);
      s.value = chance(50) ? 0 : 9;
    } else if (r < 66) {
      s.kind = Kind::drop_first;
    } else if (r < 90) {
      s.kind = Kind::pass;
    } else if (r < 94) {
      s.kind = Kind::closed;
    } else {
      s.kind = Kind::reset;
      // Only ZEL_RESET_RELOAD clears the model's state; any other reason drawn here must change
      // nothing.
      s.value = std::array<int32_t, 4>{0, 1, 2, 7}[rng() % 4];
    }
    // Of 20 draws 9 leave the clock alone, 6 move it 1 to 3 s, 4 move it 5 to 70 s, and one sets
    // it back 1 to 5 s.
    const int c = static_cast<int>(rng() % 20);
    s.dt = c < 9    ? 0
           : c < 15 ? 1 + static_cast<int32_t>(rng() % 3)
           : c < 19 ? 5 + static_cast<int32_t>(rng() % 66)
                    : -1 - static_cast<int32_t>(rng() % 5);
    q.steps.push_back(s);
  }
  return q;
}

// ----- reference model -----------------------------------------------------------------

struct ModelCmd {
  int who;  // 0: the driver
  uint8_t type;
  int state;
  std::optional<int32_t> ack;  // acknowledgement for the driver
};

// What one step shows to the outside plus the state left behind. The defaulted comparison covers
// each field, so a field added here must be filled by both the model and the driver side.
struct Observed {
  std::vector<std::string> frames;
  std::vector<Record> puts;  // command records
  int active, stage;
  bool operator==(const Observed &) const = default;
};

std::string show(const Observed &o) {
  std::ostringstream s;
  s << "active=" << o.active << " stage=" << o.stage << " frames={";
  for (auto &f : o.frames) s << " [" << f << "]";
  s << " } commands={";
  for (auto &p : o.puts) s << " [" << kztest::to_hex(p.data(), p.size()) << "]";
  s << " }";
  return s.str();
}

// Each step applies the event first and supervises second, within the same step. A select is
// therefore queued, moved on and confirmed in one step, while an execute or cancel waits for a
// later acknowledgement or timeout.
struct Model {
  Model(int32_t life_cycle, int32_t resp_timeout) : life(life_cycle), resp(resp_timeout) {}
  int32_t life, resp;
  // Must start at the value the Driver constructor gives the wall clock, as both sides then move
  // by the same dt.
  int64_t now = kT0;
  // due outlives a pass: it stays set until a confirmation has been sent or a reload clears it,
  // whether or not active is still true.
  bool active = false, due = false;
  // 0 nothing yet, 2 select queued, 3 cancel queued, 4 execute queued, 5 select confirmed. Ending
  // a telecontrol clears active but keeps the last stage, and that value is compared too.
  int stage = 0;
  uint8_t no = 0, action = 0, addr = 0;
  // t_select bounds the whole telecontrol from its select on; t_stage restarts with each accepted
  // execute or cancel.
  int64_t t_select = 0, t_stage = 0;
  std::vector<ModelCmd> queue;
  std::optional<std::string> buffer;  // the one confirmation frame of a pass
  Observed out;

  static bool passed(int64_t now, int64_t since, int32_t limit) {
    // Strictly greater: with a limit of 10, 10 s have not passed and 11 s have. A clock set back
    // wraps the unsigned difference to nearly 2^64, above any 32-bit limit, so one second
    // backwards counts as expired.
    return static_cast<uint64_t>(now) - static_cast<uint64_t>(since) >
           static_cast<uint64_t>(static_cast<uint32_t>(limit));
  }
  // The first entry of the table in group, then order sequence with that order.
  static std::optional<int> point_of(uint8_t n) {
    // The strict comparison keeps the earlier entry within a group. Order 7 gives {13, 1, 7, 113},
    // although the entry of group 2 is listed first; order 99 is found in group -1, so a request
    // for it is accepted.
    std::optional<YkPoint> best;
    for (const YkPoint &p : kPoints) {
      if (p.order == n && (!best || p.group < best->group)) best = p;
    }
    if (!best) return std::nullopt;
    return best->no;
  }
  std::string negative(uint8_t fc, uint8_t n, uint8_t a) const {
    // Only the 0xAB confirmation returns an action; the others pass -1 in its place, as build()
    // does.
    return fc == 0xAB ? conf(fc, n, a, 0, addr) : conf(fc, n, -1, 0, addr);
  }
  void queue_own(int pointNo, int32_t op, int new_stage) {
    // Operation 1 is select, 2 execute and 3 cancel; the direction comes from the action stored by
    // the last accepted select.
    out.puts.push_back(cmd_record(pointNo, op, action == kClose ? 1 : 0, life));
    // The driver has at most one command queued. Removing the old one also removes its
    // acknowledgement, so a late answer to a select cannot settle the execute that follows. The
    // new command goes to the end, behind foreign ones.
    std::erase_if(queue, [](const ModelCmd &c) { return c.who == 0; });
    queue.push_back({0, ZEL_CMD_TYPE_YK, ZEL_CMD_STATE_QUEUED, std::nullopt});
    stage = new_stage;
  }

  // Receive half: rows "select accepted", "execute/cancel accepted" and the refusals.
  void request(uint8_t fc, const Step &s) {
    // Set before any check, since a refusal is owed as well. An accepted request leaves the buffer
    // empty for supervise() to fill.
    due = true;
    addr = s.addr;
    const std::optional<int> pt = point_of(s.no);
    if (!pt) {
      buffer = negative(fc, s.no, s.action);
      return;
    }
    if (fc == 0xAB) {
      if (s.action != kClose && s.action != kOpen) {
        buffer = negative(fc, s.no, s.action);
        return;
      }
      // Also taken while a telecontrol is running: the new select replaces its number and action
      // and restarts both times.
      active = true;
      t_select = t_stage = now;
      no = s.no;
      action = s.action;
      queue_own(*pt, 1, 2);
      return;
    }
    if (!active) {
      buffer = negative(fc, s.no, 0);
      return;
    }
    // t_select stays as it is, so an execute does not prolong the life cycle.
    t_stage = now;
    queue_own(*pt, fc == 0xAD ? 2 : 3, fc == 0xAD ? 4 : 3);
  }

  std::optional<int32_t> scan() const {
    for (const ModelCmd &c : queue) {
      // The requester is not looked at: the first answered telecontrol command that carries an
      // acknowledgement for the driver counts, even a foreign one ahead of the driver's own.
      if (c.state == ZEL_CMD_STATE_ANSWERED && c.ack && c.type == ZEL_CMD_TYPE_YK) return c.ack;
    }
    return std::nullopt;
  }
  // Stages 0 and 5 build nothing, so a confirmed select that expires ends silently. In the other
  // stages the new frame replaces a refusal already in the buffer, as a pass has room for one.
  void build(int of_stage, uint8_t result) {
    if (of_stage == 2) buffer = conf(0xAB, no, action, result, addr);
    if (of_stage == 3) buffer = conf(0xAC, no, -1, result, addr);
    if (of_stage == 4) buffer = conf(0xAD, no, -1, result, addr);
  }
  // Transmit half: the supervision rows in their precedence, then the due confirmation.
  void supervise() {
    const std::optional<int32_t> ack = scan();
    // Tested first: an acknowledgement that arrives after the life cycle has run out still gives a
    // negative result.
    if (active && passed(now, t_select, life)) {
      active = false;
      build(stage, 0);
    } else if (active && stage == 2) {
      // No acknowledgement is awaited: a select is confirmed in the pass that queued it.
      stage = 5;
      build(2, 1);
    } else if (active && (stage == 3 || stage == 4) && ack) {
      active = false;
      build(stage, *ack == 0 ? 1 : 0);
    } else if (active && (stage == 3 || stage == 4) && passed(now, t_stage, resp)) {
      active = false;
      build(stage, 0);
    }
    // Both are needed. An execute is due without a frame until its result is known. If a refused
    // request meanwhile uses up the debt, the frame built for the later result is not owed and is
    // dropped below.
    if (due && buffer) {
      out.frames.push_back(*buffer);
      due = false;
    }
    buffer.reset();
  }

  void host_event(const Step &s) {
    if (s.kind == Kind::ack_ours) {
      for (ModelCmd &c : queue) {
        if (c.who == 0) {
          c.state = ZEL_CMD_STATE_ANSWERED;
          c.ack = s.value;
          break;
        }
      }
    } else if (s.kind == Kind::foreign) {
      // A requester's new command replaces its earlier one, as queue_own() does for the driver.
      std::erase_if(queue, [&](const ModelCmd &c) { return c.who == s.who; });
      queue.push_back(
          {s.who, s.type, s.state, s.ack ? std::optional<int32_t>(s.value) : std::nullopt});
    } else if (s.kind == Kind::drop_first && !queue.empty()) {
      queue.erase(queue.begin());
    }
  }

  Observed step(const Step &s) {
    out = Observed{};
    now += s.dt;
    switch (s.kind) {
      case Kind::select:
        request(0xAB, s);
        break;
      case Kind::execute:
        request(0xAD, s);
        break;
      case Kind::cancel:
        request(0xAC, s);
        break;
      case Kind::malformed:
        break;  // dropped by the length check
      case Kind::reset:
        // The queue is kept: commands already handed to the host outlive the reload and may still
        // be acknowledged.
        if (s.value == ZEL_RESET_RELOAD) {
          active = due = false;
          stage = 0;
          no = action = addr = 0;
        }
        break;
      default:
        host_event(s);
        break;
    }
    if (s.kind != Kind::closed) supervise();
    out.active = active ? 1 : 0;
    out.stage = stage;
    return out;
  }
};

// ----- driver under test ---------------------------------------------------------------

struct Driver {
  Station s;
  // Only the addresses matter, one per requester; element 0 stays unused because 0 stands for the
  // driver in the model.
  int others[3] = {};  // identities of the foreign requesters

  explicit Driver(const Sequence &q) {
    // The clock is not part of the Station, so each run has to set it back, or it would start
    // where the previous one stopped.
    kztest::set_wall_clock(kT0);
    configure(s, kPoints);
    s.attr("YkLifeCycle", q.life);
    s.attr("YkRespTimeout", q.resp);
    s.create();
    s.clear();
  }

  void host_event(const Step &st) {
    if (st.kind == Kind::ack_ours) s.host.acknowledge(Station::kDevNo, s.chan(), st.value);
    if (st.kind == Kind::foreign) {
      zel_cmd_t rec{};
      rec.byCmdType = st.type;
      standin::Command *c = s.host.push_command(Station::kDevNo, rec, &others[st.who], st.state);
      if (st.ack) s.host.set_ack(c, s.chan(), st.value);
    }
    if (st.kind == Kind::drop_first) {
      auto cmds = s.host.commands(Station::kDevNo);
      if (!cmds.empty()) s.host.remove_command(cmds.front());
    }
  }

  Observed step(const Step &st) {
    // The list of commands keeps growing over the run; this count marks where the current step's
    // own begin.
    const size_t before = puts(s).size();
    kztest::advance_wall_clock(st.dt);
    switch (st.kind) {
      case Kind::select:
        s.feed(sel(st.no, st.action, st.addr));
        break;
      case Kind::execute:
        s.feed(exe(st.no, st.addr));
        break;
      case Kind::cancel:
        s.feed(cancel(st.no, st.addr));
        break;
      case Kind::malformed:
        s.feed(kztest::request(0xAD, st.addr, {st.no, 0}));
        break;
      case Kind::reset:
        zel_protocol_reset(s.h, st.value);
        break;
      case Kind::closed:
        s.host.set_open(Station::kChanNo, false);
        break;
      default:
        host_event(st);
        break;
    }
    s.pass();
    // A channel is closed for one pass only; for other steps this changes nothing.
    s.host.set_open(Station::kChanNo, true);
    Observed o{s.sent(), {}, s.chan()->bYkActive, s.chan()->byYkStage};
    for (size_t i = before; i < puts(s).size(); ++i) {
      o.puts.push_back(bytes_of(puts(s)[i]));
    }
    s.host.take_logs();
    return o;
  }
};

struct Failure {
  size_t step;
  Observed driver, model;
};

// Builds both sides anew, so the same sequence can be run repeatedly while shrinking. Stops at the
// first difference, as later ones may only follow from it.
std::optional<Failure> run(const Sequence &q) {
  Driver d(q);
  Model m(q.life, q.resp);
  for (size_t i = 0; i < q.steps.size(); ++i) {
    Observed got = d.step(q.steps[i]);
    Observed want = m.step(q.steps[i]);
    if (!(got == want)) return Failure{i, got, want};
  }
  return std::nullopt;
}

// Drops steps one at a time while the sequence still fails.
Sequence shrink(Sequence q, size_t failing_step) {
  // Steps after the failing one cannot have caused it.
  q.steps.resize(failing_step + 1);
  for (bool changed = true; changed;) {
    changed = false;
    for (size_t i = 0; i < q.steps.size(); ++i) {
      Sequence shorter = q;
      shorter.steps.erase(shorter.steps.begin() + static_cast<std::ptrdiff_t>(i));
      // Any difference counts, not only the one first seen. The shorter sequence is cut at its own
      // failing step and the search starts over, so at the end no single step can be left out.
      if (auto f = run(shorter)) {
        shorter.steps.resize(f->step + 1);
        q = shorter;
        changed = true;
        break;
      }
    }
  }
  return q;
}

// The seed regenerates the full sequence, while the steps printed are the shrunk ones and can be
// followed by hand.
std::string replay(const Sequence &q, const Failure &f) {
  std::ostringstream o;
  o << "seed " << q.seed << " (KZ_YK_MODEL_SEEDS=" << q.seed << "), YkLifeCycle " << q.life
    << ", YkRespTimeout " << q.resp << ", wall clock " << kT0 << "; after each step one pass:\n";
  for (size_t i = 0; i < q.steps.size(); ++i)
    o << "  " << i + 1 << ". " << describe(q.steps[i]) << "\n";
  o << "driver: " << show(f.driver) << "\nmodel:  " << show(f.model) << "\n";
  return o.str();
}

bool check(uint64_t seed) {
  const Sequence q = generate(seed);
  const std::optional<Failure> f = run(q);
  if (!f) return true;
  const Sequence small = shrink(q, f->step);
  // Dereferencing is valid because shrink() returns only sequences that fail, and a run depends on
  // nothing but its sequence.
  ADD_FAILURE() << "telecontrol differs from the model\n" << replay(small, *run(small));
  return false;
}

// The fixed seed set; KZ_YK_MODEL_SEEDS=first:count or fresh seeds for KZ_YK_MODEL_SECONDS
// instead. At most five failing sequences are reported.
TEST(YkModel, DriverFollowsTheStateTable) {
  using Clock = std::chrono::steady_clock;
  uint64_t first = 1, count = 1500;
  if (const char *env = std::getenv("KZ_YK_MODEL_SEEDS")) {
    char *rest = nullptr;
    first = std::strtoull(env, &rest, 10);
    // "5:20" runs seeds 5 to 24; "5" alone runs just that seed.
    count = *rest == ':' ? std::strtoull(rest + 1, nullptr, 10) : 1;
  }
  const char *seconds = std::getenv("KZ_YK_MODEL_SECONDS");
  const Clock::time_point end =
      Clock::now() + std::chrono::seconds(seconds ? std::atol(seconds) : 0);
  // Takes precedence over KZ_YK_MODEL_SEEDS when both are set.
  if (seconds) {
    first = (static_cast<uint64_t>(std::random_device{}()) << 24) ^
            static_cast<uint64_t>(Clock::now().time_since_epoch().count());
    // Leaves the time and the five failures as the only limits. The time is checked between
    // sequences, so one being shrunk may overrun it.
    count = UINT64_MAX;
  }
  uint64_t runs = 0;
  int failures = 0;
  for (; runs < count && failures < 5 && (!seconds || Clock::now() < end); ++runs) {
    failures += check(first + runs) ? 0 : 1;
  }
  // Printed on success too: the two numbers, given as first:count, repeat a run with fresh seeds.
  std::printf("telecontrol model: %llu sequences from seed %llu\n",
              static_cast<unsigned long long>(runs), static_cast<unsigned long long>(first));
}

}  // namespace
