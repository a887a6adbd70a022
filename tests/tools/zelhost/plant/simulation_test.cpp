// SPDX-License-Identifier: MIT
// The simulated device behind the command queue, and the values it moves, on fake time.
#include "plant/simulation.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <standin/host.h>
#include <zel/zelmdi.h>

#include "commands/command_router.h"
#include "station/station.h"

namespace {

using standin::Command;
using standin::Family;

// --- simulation ------------------------------------------------------------------------

// Telecontrol 10 succeeds after 100 ms and switches yx 5 (yx number 905); 11 fails after
// 50 ms; 12 never answers. Values stay, except the counters that grow every 1000 ms.
constexpr const char *kPlant = R"(
[task]
name = "t"
handle = 3
[[yx]]
appno = 5
group = 0
[[yk]]
appno = 1
group = 0
order = 10
linked_yx = 5
delay_ms = 100
[[yk]]
appno = 2
group = 0
order = 11
delay_ms = 50
answer = "failure"
[[yk]]
appno = 3
group = 0
order = 12
answer = "none"
[[yc]]
appno = 0
group = 0
value = 7.5
[[dd]]
appno = 0
group = 0
value = 4294967295
[[yx_number]]
no = 905
appno = 5
[[yk_number]]
no = 10
appno = 1
count = 3
[[channel]]
number = 1
device = 4
transport = "tcp-server"
[simulation]
yc_period_ms = 0
yx_period_ms = 0
dd_period_ms = 1000
dd_step = 2
)";

// Fixture that joins a host, the station parsed from kPlant, the simulation and the router. Tests
// queue a command with put, move time on with step and read the answer with ack; time is only the
// number passed in, so nothing here sleeps.
class Plant : public ::testing::Test {
 protected:
  void SetUp() override {
    zelhost::StationResult r = zelhost::parse_station(kPlant, "plant.toml");
    // A fatal failure here leaves SetUp before the empty result is dereferenced, and gtest then
    // skips the test body.
    ASSERT_TRUE(r.station) << r.error;
    station_ = *r.station;
    // The host is filled by hand, so handle 3, device 4 and the starting values for dd and yc have
    // to agree with kPlant.
    host_.add_task("t", 3);
    host_.add_device(4);
    host_.set_yx(3, 5, false);
    host_.set_dd(3, 0, 4294967295u);
    host_.set_yc(3, 0, 7.5f);
    sim_ = std::make_unique<zelhost::Simulation>(host_, station_, std::vector<int>{4});
    router_.own_rest(4, *sim_);
  }

  // What the host does at a tick: the plant and the device step, then a pass of the
  // device's channel, whose new commands are routed.
  void step(int64_t now_ms) {
    // The simulation steps before the router hands over new commands, so a command taken in one
    // call is answered in a later one at the earliest, even with a delay of 0.
    sim_->step(now_ms);
    router_.route(4, now_ms);
  }

  // A command as the driver queues it for telecontrol `no`.
  Command *put(int no, int operation, int ctrl) {
    zel_cmd_t rec{};
    rec.byCmdType = ZEL_CMD_TYPE_YK;
    rec.iPointNo = no;
    rec.iOperation = operation;
    rec.iCtrlValue = ctrl;
    return host_.push_command(4, rec, &requester_[no], ZEL_CMD_STATE_QUEUED);
  }

  // Null as long as no answer is stored under the requester address that put gave for the same
  // number.
  const zel_ack_t *ack(Command *c, int no) {
    auto it = c->acks.find(&requester_[no]);
    return it == c->acks.end() ? nullptr : &it->second;
  }

  // Members are destroyed in reverse order, so the router goes before the simulation, and both go
  // before the station and the host they were built on.
  standin::Host host_;
  zelhost::Station station_;
  std::unique_ptr<zelhost::Simulation> sim_;
  zelhost::CommandRouter router_{host_};
  // Only the addresses matter, as keys that tell requesters apart; a telecontrol number used with
  // put must be below 16.
  int requester_[16] = {};
};

struct DeviceCase {
  const char *what;
  int no, operation;
  // In ms after the command was taken at 1000.
  int64_t answered_at;  // -1: never
  int32_t result;
  bool switches;
};

void PrintTo(const DeviceCase &c, std::ostream *os) { *os << c.what; }

class Device : public Plant, public ::testing::WithParamInterface<DeviceCase> {};

// For telecontrol 10 with execute: taken at 1000, due at 1100, no answer at 1099, result 0 at
// 1100, and yx 5 goes from 0 to 1 with one change and one soe record.
TEST_P(Device, AnswersAfterItsDelay) {
  const DeviceCase &c = GetParam();
  step(1000);
  EXPECT_EQ(sim_->serve_due_ms(4), INT64_MAX) << "nothing taken, nothing to serve";
  Command *cmd = put(c.no, c.operation, 1);
  step(1000);  // taken off the queue
  EXPECT_EQ(cmd->state, ZEL_CMD_STATE_SENT);
  if (c.answered_at >= 0) {
    EXPECT_EQ(sim_->serve_due_ms(4), 1000 + c.answered_at);
  }
  // A command that is never answered is watched for 5000 ms instead.
  int64_t delay = c.answered_at < 0 ? 5000 : c.answered_at;
  step(1000 + delay - 1);
  EXPECT_EQ(ack(cmd, c.no), nullptr) << "answered early";
  step(1000 + delay);
  if (c.answered_at < 0) {
    EXPECT_EQ(ack(cmd, c.no), nullptr);
    EXPECT_EQ(cmd->state, ZEL_CMD_STATE_SENT);
  } else {
    ASSERT_NE(ack(cmd, c.no), nullptr);
    EXPECT_EQ(ack(cmd, c.no)->iResult, c.result);
    EXPECT_EQ(cmd->state, ZEL_CMD_STATE_ANSWERED);
    EXPECT_EQ(sim_->serve_due_ms(4), INT64_MAX) << "answered, nothing left to serve";
  }
  standin::Device *d = host_.device(4);
  EXPECT_EQ(host_.task_by_handle(3)->yx.find(5)->value(), c.switches ? 1 : 0);
  ASSERT_EQ(d->changes.records.size(), c.switches ? 1u : 0u);
  ASSERT_EQ(d->soe.records.size(), c.switches ? 1u : 0u);
  if (c.switches) {
    EXPECT_EQ(d->changes.records[0].iYxNo, 905);
    EXPECT_EQ(d->soe.records[0].iYxNo, 905);
    EXPECT_EQ(d->soe.records[0].byState, 1);
  }
}

// Operation 1 selects and 2 executes. kPlant defines 10 to 12, so 13 finds nothing. Tests are
// named by index because gtest allows no spaces or punctuation in names.
INSTANTIATE_TEST_SUITE_P(
    Parts, Device,
    ::testing::Values(DeviceCase{"execute succeeds and switches", 10, 2, 100, 0, true},
                      DeviceCase{"select succeeds, switches nothing", 10, 1, 100, 0, false},
                      DeviceCase{"execute fails", 11, 2, 50, 1, false},
                      DeviceCase{"unanswered", 12, 2, -1, 0, false},
                      DeviceCase{"no such telecontrol: fails at once", 13, 2, 0, 1, false}),
    [](const auto &param) { return std::to_string(param.index); });

TEST_F(Plant, OnlyWhatIsSwitchedOnMovesAndCountersWrap) {
  for (int64_t t = 0; t <= 2000; t += 10) step(t);
  standin::Task *t = host_.task_by_handle(3);
  EXPECT_EQ(t->yc.find(0)->value(), 7.5f);
  // 4294967295 + 2 wraps to 1 at 1000 ms, and 2 more at 2000 ms make 3.
  EXPECT_EQ(t->dd.find(0)->value(), 3u);  // two periods of 2 from the largest counter
  EXPECT_TRUE(host_.device(4)->changes.records.empty());
}

}  // namespace
