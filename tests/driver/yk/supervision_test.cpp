// SPDX-License-Identifier: MIT
// Telecontrol supervision over time: the two limits and their precedence, the
// acknowledgement scan over the host's queue, and the one confirmation buffer.
#include <ctime>

#include <gtest/gtest.h>

#include "case_names.h"
#include "yk_support.h"

namespace {

using namespace yktest;
using kztest::Station;
using Frames = std::vector<std::string>;
using Lines = std::vector<std::string>;

// One station with points 5 and 200, the wall clock at kT0; without limits given, the
// defaults (no attributes) apply.
struct Yk {
  Station s;
  Yk() { start(); }
  Yk(int32_t life, int32_t resp) {
    s.attr("YkLifeCycle", life);
    s.attr("YkRespTimeout", resp);
    start();
  }
  void start() {
    kztest::set_wall_clock(kT0);
    configure(s, {{10, 1, 5, -1}, {11, 2, 200, -1}});
    EXPECT_TRUE(s.create());
  }
  // A pass at kT0 + t.
  Frames at(int64_t t) {
    kztest::set_wall_clock(kT0 + t);
    s.pass();
    return s.sent();
  }
  Frames request_at(int64_t t, const Bytes &req) {
    kztest::set_wall_clock(kT0 + t);
    return s.exchange(req);
  }
  void ack(int32_t result) { s.host.acknowledge(Station::kDevNo, s.chan(), result); }
  Lines lines() { return progress_lines(s); }
};

// Defaults 60 and 10; execute 3 s after the select, never acknowledged: the response
// time-out, counted from the execute, ends it at 14 s and prints 10.
TEST(YkTiming, ResponseTimeOutCountsFromTheExecute) {
  Yk y;
  y.request_at(0, sel(5, kClose));
  y.request_at(3, exe(5));
  y.lines();
  EXPECT_TRUE(y.at(13).empty());  // 10 s after the execute: not yet
  EXPECT_EQ(y.at(14), Frames{exe_conf(5, 0)});
  EXPECT_EQ(y.lines(), Lines{error(kRespTimeout, 5, 10)});
  EXPECT_TRUE(y.at(15).empty());
}

// The same across 2^31 s on the wall clock (January 2038), which a 32-bit time_t does not
// reach: the select before it, the execute after it, both limits counted as on any day.
TEST(YkTiming, LimitsCountOnAcross2038) {
  if (sizeof(time_t) < 8) GTEST_SKIP() << "a 32-bit time_t ends at 2^31 s";
  const int64_t t = (int64_t{1} << 31) - kT0 - 2;  // the select, 2 s before the edge
  Yk y;
  y.request_at(t, sel(5, kClose));
  y.request_at(t + 3, exe(5));
  y.lines();
  EXPECT_TRUE(y.at(t + 13).empty());
  EXPECT_EQ(y.at(t + 14), Frames{exe_conf(5, 0)});
  EXPECT_EQ(y.lines(), Lines{error(kRespTimeout, 5, 10)});
}

// Execute 55 s after the select, never acknowledged: the life cycle, counted from the
// select, ends it at 61 s before the response time-out could.
TEST(YkTiming, LifeCycleCountsFromTheSelectAndComesFirst) {
  Yk y;
  y.request_at(0, sel(5, kClose));
  y.request_at(55, exe(5));
  y.lines();
  EXPECT_TRUE(y.at(60).empty());
  EXPECT_EQ(y.at(61), Frames{exe_conf(5, 0)});
  EXPECT_EQ(y.lines(), Lines{error(kLifeExpired, 5, 60)});
}

// An acknowledgement found in the pass in which the life cycle expires loses to it.
TEST(YkTiming, LifeCycleBeatsAnAcknowledgementOfTheSamePass) {
  Yk y;
  y.request_at(0, sel(5, kClose));
  y.request_at(58, exe(5));
  y.lines();
  y.ack(0);
  EXPECT_EQ(y.at(61), Frames{exe_conf(5, 0)});
  EXPECT_EQ(y.lines(), Lines{error(kLifeExpired, 5, 60)});
}

struct Late {
  const char *name;
  int32_t resp;
  Frames at_13;  // frames of the pass 11 s after the execute
  Frames at_32;  // frames of the pass with the acknowledgement
  Lines lines;
};

class YkLateAck : public ::testing::TestWithParam<Late> {};

// Execute at 2 s, acknowledged at 32 s: taken after the response time is long past only
// when the response time-out has not ended the telecontrol first.
TEST_P(YkLateAck, TakenOnlyWithinTheResponseTime) {
  const Late &l = GetParam();
  Yk y(60, l.resp);
  y.request_at(0, sel(5, kClose));
  y.request_at(2, exe(5));
  y.lines();
  EXPECT_EQ(y.at(13), l.at_13);
  y.ack(0);
  EXPECT_EQ(y.at(32), l.at_32);
  EXPECT_EQ(y.lines(), l.lines);
}

const Late kLate[] = {
    {"Resp40", 40, {}, {exe_conf(5, 1)}, {info(kExeOk, 5)}},
    {"Resp10", 10, {exe_conf(5, 0)}, {}, {error(kRespTimeout, 5, 10)}},
};

INSTANTIATE_TEST_SUITE_P(Yk, YkLateAck, ::testing::ValuesIn(kLate), kztest::CaseName());

// YkLifeCycle 0: a select confirmed in the second it came, then ended by the next second.
TEST(YkTiming, ZeroLifeCycleLastsTheSecondOfTheSelect) {
  Yk y(0, 10);
  EXPECT_EQ(y.request_at(0, sel(5, kClose)), Frames{sel_conf(5, kClose, 1)});
  y.lines();
  EXPECT_TRUE(y.at(1).empty());
  EXPECT_EQ(y.lines(), Lines{error(kLifeExpired, 5, 0)});
}

struct Limits {
  const char *name;
  int32_t life;
  int32_t resp;
  int64_t pass_at;  // select at 0, execute at 1
  Frames frames;
  Lines lines;
};

class YkLimits : public ::testing::TestWithParam<Limits> {};

// Both limits compare unsigned: a clock set back counts as expired, a negative limit
// never expires but prints as configured.
TEST_P(YkLimits, ComparedUnsigned) {
  const Limits &l = GetParam();
  Yk y(l.life, l.resp);
  y.request_at(0, sel(5, kClose));
  y.request_at(1, exe(5));
  y.lines();
  EXPECT_EQ(y.at(l.pass_at), l.frames);
  EXPECT_EQ(y.lines(), l.lines);
}

const Limits kLimitRows[] = {

    // A second back, before the select: the life cycle counts as passed.
    {"ClockBackPastSelect", 60, 10, -1, {exe_conf(5, 0)}, {error(kLifeExpired, 5, 60)}},
    // Back between select and execute: only the response time counts as passed.
    {"ClockBackPastExecute", 60, 10, 0, {exe_conf(5, 0)}, {error(kRespTimeout, 5, 10)}},
    // A negative life cycle never ends the telecontrol; the response time still does.
    {"NegativeLifeCycle", -1, 10, 1'000'000, {exe_conf(5, 0)}, {error(kRespTimeout, 5, 10)}},
    // A negative response time-out never expires; the life cycle prints its value.
    {"NegativeRespTimeout", 60, -1, 59, {}, {}},
    {"NegativeRespTimeoutLife", 60, -1, 61, {exe_conf(5, 0)}, {error(kLifeExpired, 5, 60)}},
    // A clock set back beats even a negative limit, which then prints as configured.
    {"ClockBackBeatsNegativeLifeCycle",
     -5,
     -1,
     -100,
     {exe_conf(5, 0)},
     {error(kLifeExpired, 5, -5)}},
    {"ClockBackBeatsNegativeRespTimeout",
     60,
     -3,
     0,
     {exe_conf(5, 0)},
     {error(kRespTimeout, 5, -3)}},
};

INSTANTIATE_TEST_SUITE_P(Yk, YkLimits, ::testing::ValuesIn(kLimitRows), kztest::CaseName());

// Number 200 in every frame (0xC8) and printed as 200 in every text.
TEST(YkNumber200, InEveryFrameAndText) {
  Yk y;
  EXPECT_EQ(y.request_at(0, sel(200, kOpen)), Frames{sel_conf(200, kOpen, 1)});
  EXPECT_EQ(y.lines(), (Lines{info(kSelQueued, 200), info(kSelOk, 200)}));
  EXPECT_TRUE(y.request_at(1, cancel(200)).empty());
  EXPECT_EQ(y.lines(), Lines{info(kCancelQueued, 200)});
  y.ack(0);
  EXPECT_EQ(y.at(2), Frames{cancel_conf(200, 1)});
  EXPECT_EQ(y.lines(), Lines{info(kCancelOk, 200)});

  y.request_at(3, sel(200, kClose));
  EXPECT_TRUE(y.request_at(4, exe(200)).empty());
  EXPECT_EQ(y.lines(), (Lines{info(kSelQueued, 200), info(kSelOk, 200), info(kExeQueued, 200)}));
  EXPECT_EQ(y.at(15), Frames{exe_conf(200, 0)});
  EXPECT_EQ(y.lines(), Lines{error(kRespTimeout, 200, 10)});
  EXPECT_EQ(y.request_at(16, exe(200)), Frames{exe_conf(200, 0)});
  EXPECT_EQ(y.lines(), Lines{error(kExeIdle, 200)});

  y.request_at(17, sel(200, kClose));
  y.lines();
  EXPECT_TRUE(y.at(78).empty());
  EXPECT_EQ(y.lines(), Lines{error(kLifeExpired, 200, 60)});
}

// The address echoed is that of the last accepted request, also for a confirmation that
// supervision builds later; the SOE flag is the one of the pass that builds it.
TEST(YkConfirmation, CarriesLastAddressAndCurrentSoeFlag) {
  Yk y;
  y.request_at(0, sel(5, kClose, 0x00));
  y.request_at(1, exe(5, 0xFF));
  y.s.host.push_soe(Station::kDevNo, 1, true, zel_datetime_t{2026, 3, 5, 4, 14, 7, 9, 0});
  y.ack(0);
  EXPECT_EQ(y.at(2), Frames{conf(0xAD, 5, -1, 1, 0xFF, 1)});
}

struct Scan {
  const char *name;
  uint8_t type;  // of a command of another requester standing first in the queue
  int state;
  bool ack_for_us;  // it carries an acknowledgement (0) for this instance
  bool ours_acked;  // the driver's own execute is acknowledged with 5
  Frames frames;
};

class YkScan : public ::testing::TestWithParam<Scan> {};

// The first command in state 3 with an acknowledgement for this instance and of type
// 20 answers the execute, whoever queued it and whatever it commands.
TEST_P(YkScan, FirstAcknowledgedTelecontrolCommandAnswers) {
  const Scan &c = GetParam();
  Yk y;
  y.request_at(0, sel(5, kClose));
  zel_cmd_t rec{};
  rec.byCmdType = c.type;
  int other = 0;
  standin::Command *cmd = y.s.host.push_command(Station::kDevNo, rec, &other, ZEL_CMD_STATE_QUEUED);
  if (c.ack_for_us) y.s.host.set_ack(cmd, y.s.chan(), 0);
  y.s.host.set_ack(cmd, &other, 0);
  EXPECT_TRUE(y.request_at(1, exe(5)).empty());
  // Both answers arrive for the same pass: the other command stands first in the queue.
  y.s.host.set_state(cmd, c.state);
  if (c.ours_acked) y.ack(5);
  EXPECT_EQ(y.at(2), c.frames);
}

const Scan kScans[] = {

    // Another type first: passed over, the driver's own failure counts.
    {"OtherTypeThenOurs", 7, ZEL_CMD_STATE_ANSWERED, true, true, {exe_conf(5, 0)}},
    {"OtherTypeOnly", 7, ZEL_CMD_STATE_ANSWERED, true, false, {}},
    // Not in state 3: passed over.
    {"SentStateThenOurs", 20, ZEL_CMD_STATE_SENT, true, true, {exe_conf(5, 0)}},
    {"SentStateOnly", 20, ZEL_CMD_STATE_SENT, true, false, {}},
    // An acknowledgement only for its own requester: passed over.
    {"AckForOthersThenOurs", 20, ZEL_CMD_STATE_ANSWERED, false, true, {exe_conf(5, 0)}},
    // A telecontrol command acknowledged for this instance counts, being first.
    {"FirstCounts", 20, ZEL_CMD_STATE_ANSWERED, true, true, {exe_conf(5, 1)}},
};

INSTANTIATE_TEST_SUITE_P(Yk, YkScan, ::testing::ValuesIn(kScans), kztest::CaseName());

// One buffer serves all confirmations: supervision overwrites a refusal built in the
// receive half of the same pass, and one built after the due confirmation went out is
// dropped.
TEST(YkConfirmation, OneBufferPerPass) {
  Yk y;
  y.request_at(0, sel(5, kClose));
  y.request_at(1, exe(5));
  y.lines();
  y.ack(0);
  EXPECT_EQ(y.request_at(2, exe(6)), Frames{exe_conf(5, 1)});  // the refusal of 6 is lost
  EXPECT_EQ(y.lines(), (Lines{error(kNotFound, 6), info(kExeOk, 5)}));

  y.request_at(3, sel(5, kClose));
  y.request_at(4, exe(5));
  EXPECT_EQ(y.request_at(5, exe(6)), Frames{exe_conf(6, 0)});  // the due one is spent
  y.ack(0);
  EXPECT_TRUE(y.at(6).empty());
  EXPECT_EQ(y.lines(), (Lines{info(kSelQueued, 5), info(kSelOk, 5), info(kExeQueued, 5),
                              error(kNotFound, 6), info(kExeOk, 5)}));
  EXPECT_EQ(y.s.chan()->bYkActive, 0);
}

// While the channel is closed no pass supervises; a limit passed meanwhile takes effect
// on the first pass after it reopens. A reload forgets the telecontrol silently.
TEST(YkLifecycle, ClosedChannelPausesAndReloadForgets) {
  Yk y;
  y.request_at(0, sel(5, kClose));
  y.request_at(1, exe(5));
  y.lines();
  y.s.host.set_open(Station::kChanNo, false);
  EXPECT_TRUE(y.at(30).empty());
  EXPECT_TRUE(y.lines().empty());
  y.s.host.set_open(Station::kChanNo, true);
  EXPECT_EQ(y.at(31), Frames{exe_conf(5, 0)});
  EXPECT_EQ(y.lines(), Lines{error(kRespTimeout, 5, 10)});

  y.request_at(40, sel(5, kClose));
  y.request_at(41, exe(5));
  zel_protocol_reset(y.s.h, ZEL_RESET_RELOAD);
  y.lines();
  y.ack(0);
  EXPECT_TRUE(y.at(200).empty());
  EXPECT_TRUE(y.lines().empty());
  EXPECT_EQ(y.s.chan()->byYkStage, 0);
}

}  // namespace
