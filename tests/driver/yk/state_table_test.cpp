// SPDX-License-Identifier: MIT
// The telecontrol state table driven through the entry points: each row starts from a
// state reached by real requests, applies one event in one scheduling pass, and checks
// the frames sent, the progress lines and the state left behind.
#include <gtest/gtest.h>

#include "case_names.h"
#include "yk_support.h"

namespace {

using namespace yktest;
using kztest::Station;

enum class From { idle, selected, cancel_queued, execute_queued, ended };

enum class Event {
  select,  // select of number 5, action 0x33, address 0x02
  execute,
  cancel,
  select_late,      // select whose supervision runs a second after it was queued
  select_with_ack,  // select while a failed acknowledgement for this instance waits
  pass,             // a pass within every limit
  life_expired,     // a pass 61 s after the select
  ack_ok,           // host acknowledges the command with 0, then a pass
  ack_failed,       // ... with 5
  resp_expired,     // a pass 11 s after the command now awaited
  resp_at_limit,    // a pass 10 s after it
};

struct Row {
  const char *name;
  From from;
  Event event;
  int32_t life;  // YkLifeCycle
  std::vector<std::string> frames;
  std::vector<std::string> lines;
  std::vector<int32_t> ops;  // operations queued in the pass
  uint8_t active;            // bYkActive after the pass
  uint8_t stage;             // byYkStage after the pass
};

// Selected at kT0, execute or cancel queued at kT0 + 1; point 5 is application number 10,
// telecontrol number 501 on the host.
void reach(Station &s, From from) {
  if (from == From::idle) return;
  s.exchange(sel(5, kClose));
  kztest::advance_wall_clock(1);
  if (from == From::cancel_queued) s.exchange(cancel(5));
  if (from == From::execute_queued || from == From::ended) s.exchange(exe(5));
  if (from == From::ended) {
    s.host.acknowledge(Station::kDevNo, s.chan(), 0);
    s.pass();
  }
}

void apply(Station &s, Event ev) {
  switch (ev) {
    case Event::select:
      s.feed(sel(5, kOpen, 0x02));
      break;
    case Event::execute:
      s.feed(exe(5));
      break;
    case Event::cancel:
      s.feed(cancel(5));
      break;
    case Event::select_late:
      s.host.on_log = [](const standin::LogLine &l) {
        if (l.text.find("存入命令队列") != std::string::npos) kztest::advance_wall_clock(1);
      };
      s.feed(sel(5, kOpen, 0x02));
      break;
    case Event::select_with_ack: {
      zel_cmd_t rec{};
      rec.byCmdType = ZEL_CMD_TYPE_YK;
      // Queued by another requester (the station itself stands for it).
      standin::Command *c = s.host.push_command(Station::kDevNo, rec, &s, ZEL_CMD_STATE_ANSWERED);
      s.host.set_ack(c, s.chan(), 5);
      s.feed(sel(5, kOpen, 0x02));
      break;
    }
    case Event::pass:
      break;
    case Event::life_expired:
      kztest::set_wall_clock(kT0 + 61);
      break;
    case Event::ack_ok:
      s.host.acknowledge(Station::kDevNo, s.chan(), 0);
      break;
    case Event::ack_failed:
      s.host.acknowledge(Station::kDevNo, s.chan(), 5);
      break;
    case Event::resp_expired:
      kztest::set_wall_clock(kT0 + 1 + 11);
      break;
    case Event::resp_at_limit:
      kztest::set_wall_clock(kT0 + 1 + 10);
      break;
  }
  s.pass();
}

class StateTable : public ::testing::TestWithParam<Row> {};

TEST_P(StateTable, RowHolds) {
  const Row &row = GetParam();
  kztest::set_wall_clock(kT0);
  Station s;
  configure(s, {{10, 1, 5, 501}});
  s.attr("YkLifeCycle", row.life);
  ASSERT_TRUE(s.create());
  reach(s, row.from);
  s.clear();
  const size_t before = puts(s).size();

  apply(s, row.event);

  EXPECT_EQ(s.sent(), row.frames);
  EXPECT_EQ(progress_lines(s), row.lines);
  std::vector<int32_t> ops;
  for (size_t i = before; i < puts(s).size(); ++i) ops.push_back(puts(s)[i].iOperation);
  EXPECT_EQ(ops, row.ops);
  EXPECT_EQ(s.chan()->bYkActive, row.active);
  EXPECT_EQ(s.chan()->byYkStage, row.stage);
  s.host.on_log = nullptr;
}

// Columns: name, state reached, event, YkLifeCycle, frames sent, progress lines,
// operations queued, bYkActive and byYkStage after the pass.
// clang-format off
const Row kRows[] = {
    // idle: a select is queued (2) and confirmed in the transmit half of the same pass (5).
    {"IdleSelect", From::idle, Event::select, 60,
     {sel_conf(5, kOpen, 1, 0x02)}, {info(kSelQueued, 5), info(kSelOk, 5)}, {1}, 1, 5},
    // idle: execute and cancel are refused, nothing is queued.
    {"IdleExecute", From::idle, Event::execute, 60,
     {exe_conf(5, 0)}, {error(kExeIdle, 5)}, {}, 0, 0},
    {"IdleCancel", From::idle, Event::cancel, 60,
     {cancel_conf(5, 0)}, {error(kCancelIdle, 5)}, {}, 0, 0},
    // 2 with the life cycle passed (YkLifeCycle 0, clock a second on): negative select.
    {"SelectQueuedLifeExpired", From::idle, Event::select_late, 0,
     {sel_conf(5, kOpen, 0, 0x02)}, {info(kSelQueued, 5), error(kLifeExpired, 5, 0)}, {1}, 0, 2},
    // 2: confirmed whatever the acknowledgement scan finds.
    {"SelectQueuedWithFailedAck", From::idle, Event::select_with_ack, 60,
     {sel_conf(5, kOpen, 1, 0x02)}, {info(kSelQueued, 5), info(kSelOk, 5)}, {1}, 1, 5},
    // 5: execute and cancel are queued and wait for the host.
    {"SelectedExecute", From::selected, Event::execute, 60,
     {}, {info(kExeQueued, 5)}, {2}, 1, 4},
    {"SelectedCancel", From::selected, Event::cancel, 60,
     {}, {info(kCancelQueued, 5)}, {3}, 1, 3},
    // any stage: a new select replaces the telecontrol; the earlier one is not confirmed
    // and no cancel reaches the host.
    {"SelectedSelect", From::selected, Event::select, 60,
     {sel_conf(5, kOpen, 1, 0x02)}, {info(kSelQueued, 5), info(kSelOk, 5)}, {1}, 1, 5},
    {"ExecuteQueuedSelect", From::execute_queued, Event::select, 60,
     {sel_conf(5, kOpen, 1, 0x02)}, {info(kSelQueued, 5), info(kSelOk, 5)}, {1}, 1, 5},
    {"CancelQueuedSelect", From::cancel_queued, Event::select, 60,
     {sel_conf(5, kOpen, 1, 0x02)}, {info(kSelQueued, 5), info(kSelOk, 5)}, {1}, 1, 5},
    // 5: the life cycle ends the wait for the master without a frame.
    {"SelectedLifeExpired", From::selected, Event::life_expired, 60,
     {}, {error(kLifeExpired, 5, 60)}, {}, 0, 5},
    // 5: an acknowledgement does not matter while no execute or cancel is queued.
    {"SelectedAck", From::selected, Event::ack_ok, 60, {}, {}, {}, 1, 5},
    {"SelectedPass", From::selected, Event::pass, 60, {}, {}, {}, 1, 5},
    // 3 or 4: a further execute or cancel is queued and restarts the response time.
    {"ExecuteQueuedExecute", From::execute_queued, Event::execute, 60,
     {}, {info(kExeQueued, 5)}, {2}, 1, 4},
    {"ExecuteQueuedCancel", From::execute_queued, Event::cancel, 60,
     {}, {info(kCancelQueued, 5)}, {3}, 1, 3},
    {"CancelQueuedExecute", From::cancel_queued, Event::execute, 60,
     {}, {info(kExeQueued, 5)}, {2}, 1, 4},
    {"CancelQueuedCancel", From::cancel_queued, Event::cancel, 60,
     {}, {info(kCancelQueued, 5)}, {3}, 1, 3},
    // 3 or 4 with the life cycle passed: the stage's negative confirmation.
    {"CancelQueuedLifeExpired", From::cancel_queued, Event::life_expired, 60,
     {cancel_conf(5, 0)}, {error(kLifeExpired, 5, 60)}, {}, 0, 3},
    {"ExecuteQueuedLifeExpired", From::execute_queued, Event::life_expired, 60,
     {exe_conf(5, 0)}, {error(kLifeExpired, 5, 60)}, {}, 0, 4},
    // 3 or 4 acknowledged.
    {"CancelQueuedAckOk", From::cancel_queued, Event::ack_ok, 60,
     {cancel_conf(5, 1)}, {info(kCancelOk, 5)}, {}, 0, 3},
    {"CancelQueuedAckFailed", From::cancel_queued, Event::ack_failed, 60,
     {cancel_conf(5, 0)}, {error(kCancelFailed, 5)}, {}, 0, 3},
    {"ExecuteQueuedAckOk", From::execute_queued, Event::ack_ok, 60,
     {exe_conf(5, 1)}, {info(kExeOk, 5)}, {}, 0, 4},
    {"ExecuteQueuedAckFailed", From::execute_queued, Event::ack_failed, 60,
     {exe_conf(5, 0)}, {error(kExeFailed, 5)}, {}, 0, 4},
    // 3 or 4 without an acknowledgement: the response time-out, counted from the command.
    {"CancelQueuedRespExpired", From::cancel_queued, Event::resp_expired, 60,
     {cancel_conf(5, 0)}, {error(kRespTimeout, 5, 10)}, {}, 0, 3},
    {"ExecuteQueuedRespExpired", From::execute_queued, Event::resp_expired, 60,
     {exe_conf(5, 0)}, {error(kRespTimeout, 5, 10)}, {}, 0, 4},
    {"CancelQueuedRespAtLimit", From::cancel_queued, Event::resp_at_limit, 60,
     {}, {}, {}, 1, 3},
    {"ExecuteQueuedRespAtLimit", From::execute_queued, Event::resp_at_limit, 60,
     {}, {}, {}, 1, 4},
    // idle again after an acknowledged execute: refused, and the stage keeps its value.
    {"EndedExecute", From::ended, Event::execute, 60,
     {exe_conf(5, 0)}, {error(kExeIdle, 5)}, {}, 0, 4},
    {"EndedAck", From::ended, Event::ack_ok, 60, {}, {}, {}, 0, 4},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Yk, StateTable, ::testing::ValuesIn(kRows), kztest::CaseName());

}  // namespace
