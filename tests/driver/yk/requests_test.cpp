// SPDX-License-Identifier: MIT
// Telecontrol requests: refusals in their order, the look-up by order in group, and the
// command record handed to the host, byte for byte.
#include <cstring>

#include <gtest/gtest.h>

#include "case_names.h"
#include "yk_support.h"

namespace {

using namespace yktest;
using kztest::Station;

enum class Table { none, unusable, normal };

struct Refusal {
  const char *name;
  Table table;
  bool selected_before;  // a telecontrol of number 5 is in progress (stage 5)
  Bytes request;
  std::string frame;
  std::string line;
};

class Refusals : public ::testing::TestWithParam<Refusal> {};

// A refused request is answered at once with its own negative confirmation, carrying the
// request's number (and, for a select, the action received), and leaves the context and
// the host's queue as they were.
TEST_P(Refusals, AnsweredAtOnceAndChangeNothing) {
  const Refusal &r = GetParam();
  kztest::set_wall_clock(kT0);
  Station s;
  if (r.table == Table::unusable) s.yk(-1, 1, 5);
  if (r.table == Table::normal) s.yk(10, 1, 5);
  ASSERT_TRUE(s.create());
  if (r.selected_before) s.exchange(sel(5, kClose));
  s.clear();
  const size_t before = puts(s).size();
  const kz_s_chan_t saved = *s.chan();

  EXPECT_EQ(s.exchange(r.request), std::vector<std::string>{r.frame});
  EXPECT_EQ(progress_lines(s), std::vector<std::string>{r.line});
  EXPECT_EQ(puts(s).size(), before);
  EXPECT_EQ(std::memcmp(reinterpret_cast<const uint8_t *>(s.chan()) + KZ_S_YK_CONTEXT_BEGIN,
                        reinterpret_cast<const uint8_t *>(&saved) + KZ_S_YK_CONTEXT_BEGIN,
                        KZ_S_YK_CONTEXT_END - KZ_S_YK_CONTEXT_BEGIN),
            0);
}

const Refusal kRefusals[] = {
    // No table at all: every function is refused, whatever its number.
    {"NoTableSelect", Table::none, false, sel(5, kClose), sel_conf(5, kClose, 0), error(kNoTable)},
    {"NoTableExecute", Table::none, false, exe(5), exe_conf(5, 0), error(kNoTable)},
    {"NoTableCancel", Table::none, false, cancel(5), cancel_conf(5, 0), error(kNoTable)},
    // A table whose points were all unusable exists with no entries: not found instead.
    {"EmptyTableSelect", Table::unusable, false, sel(5, kClose), sel_conf(5, kClose, 0),
     error(kNotFound, 5)},
    // A missing number is answered as such even when the action is bad too.
    {"UnknownNumberBadAction", Table::normal, false, sel(6, 0x55), sel_conf(6, 0x55, 0),
     error(kNotFound, 6)},
    // A missing number is checked before activity, and leaves a telecontrol running.
    {"UnknownNumberExecuteWhileSelected", Table::normal, true, exe(6), exe_conf(6, 0),
     error(kNotFound, 6)},
    {"UnknownNumberCancelIdle", Table::normal, false, cancel(200), cancel_conf(200, 0),
     error(kNotFound, 200)},
    // A bad action on a known number echoes the action and leaves the telecontrol alone.
    {"BadActionWhileSelected", Table::normal, true, sel(5, 0x55), sel_conf(5, 0x55, 0),
     error(kBadAction, 5)},
    {"BadActionZero", Table::normal, false, sel(5, 0x00), sel_conf(5, 0x00, 0),
     error(kBadAction, 5)},
    // Execute and cancel need a telecontrol in progress.
    {"ExecuteIdle", Table::normal, false, exe(5), exe_conf(5, 0), error(kExeIdle, 5)},
    {"CancelIdle", Table::normal, false, cancel(5), cancel_conf(5, 0), error(kCancelIdle, 5)},
};

INSTANTIATE_TEST_SUITE_P(Yk, Refusals, ::testing::ValuesIn(kRefusals), kztest::CaseName());

struct RecordCase {
  const char *name;
  int32_t life;  // YkLifeCycle
  uint8_t action;
  bool mapped;  // the host maps the point's application number
  int32_t pointNo;
  int32_t ctrl;
  uint16_t wLifeCycle;
};

class CommandRecord : public ::testing::TestWithParam<RecordCase> {};

// Select, execute and cancel of one telecontrol: every byte of the three records.
TEST_P(CommandRecord, BytesAsTheHostReceivesThem) {
  const RecordCase &r = GetParam();
  kztest::set_wall_clock(kT0);
  Station s;
  configure(s, {{10, 1, 200, r.mapped ? 501 : -1}});
  s.attr("YkLifeCycle", r.life);
  ASSERT_TRUE(s.create());

  s.exchange(sel(200, r.action));
  s.exchange(exe(200));
  s.exchange(cancel(200));

  ASSERT_EQ(puts(s).size(), 3u);
  EXPECT_EQ(bytes_of(puts(s)[0]), cmd_record(r.pointNo, 1, r.ctrl, r.wLifeCycle));
  EXPECT_EQ(bytes_of(puts(s)[1]), cmd_record(r.pointNo, 2, r.ctrl, r.wLifeCycle));
  EXPECT_EQ(bytes_of(puts(s)[2]), cmd_record(r.pointNo, 3, r.ctrl, r.wLifeCycle));
}

const RecordCase kRecords[] = {
    {"Close", 60, kClose, true, 501, 1, 60},
    {"Open", 60, kOpen, true, 501, 0, 60},
    // The host's answer for an unmapped point goes into the record untested.
    {"UnmappedPoint", 60, kClose, false, -1, 1, 60},
    // Only the low 16 bits of the life cycle reach the host.
    {"LifeCycleAbove16Bits", 65596, kClose, true, 501, 1, 60},
    {"NegativeLifeCycle", -1, kOpen, true, 501, 0, 0xFFFF},
};

INSTANTIATE_TEST_SUITE_P(Yk, CommandRecord, ::testing::ValuesIn(kRecords), kztest::CaseName());

// Where two groups hold the same order, the entry of the lowest group serves, whatever
// the order in which the host lists them.
TEST(YkLookup, LowestGroupWinsForAnOrderHeldTwice) {
  kztest::set_wall_clock(kT0);
  Station s;
  configure(s, {{20, 2, 7, 602}, {21, 1, 7, 601}});
  ASSERT_TRUE(s.create());
  s.exchange(sel(7, kClose));
  ASSERT_EQ(puts(s).size(), 1u);
  EXPECT_EQ(puts(s)[0].iPointNo, 601);
}

// An execute for another number addresses that number's point with the action of the
// select, while its confirmation carries the selected number.
TEST(YkLookup, ExecuteOfAnotherNumberKeepsTheSelection) {
  kztest::set_wall_clock(kT0);
  Station s;
  configure(s, {{30, 1, 4, 704}, {31, 1, 9, 709}});
  ASSERT_TRUE(s.create());
  s.exchange(sel(4, kOpen));
  s.clear();

  EXPECT_TRUE(s.exchange(exe(9)).empty());
  EXPECT_EQ(progress_lines(s), std::vector<std::string>{info(kExeQueued, 9)});
  ASSERT_EQ(puts(s).size(), 2u);
  EXPECT_EQ(bytes_of(puts(s)[1]), cmd_record(709, 2, 0, 60));

  s.host.acknowledge(Station::kDevNo, s.chan(), 0);
  s.pass();
  EXPECT_EQ(s.sent(), std::vector<std::string>{exe_conf(4, 1)});
  EXPECT_EQ(progress_lines(s), std::vector<std::string>{info(kExeOk, 4)});
}

// Every accepted select starts from a cleared context: both times are now and the
// command record is rebuilt from zero, whatever the earlier telecontrol left.
TEST(YkSelect, ReplacesTheContextWholesale) {
  kztest::set_wall_clock(kT0);
  Station s;
  configure(s, {{10, 1, 5, -1}, {11, 1, 6, -1}});
  ASSERT_TRUE(s.create());
  s.exchange(sel(5, kClose));
  kztest::set_wall_clock(kT0 + 7);
  s.exchange(exe(5));
  // Every byte of the context set, padding included: nothing of it may survive.
  std::memset(reinterpret_cast<uint8_t *>(s.chan()) + KZ_S_YK_CONTEXT_BEGIN, 0xFF,
              KZ_S_YK_CONTEXT_END - KZ_S_YK_CONTEXT_BEGIN);
  kztest::set_wall_clock(kT0 + 9);
  s.clear();

  EXPECT_EQ(s.exchange(sel(6, kOpen)), std::vector<std::string>{sel_conf(6, kOpen, 1)});
  const kz_s_chan_t *c = s.chan();
  EXPECT_EQ(c->tYkSelect, kT0 + 9);
  EXPECT_EQ(c->tYkStage, kT0 + 9);
  EXPECT_EQ(c->ykNo, 6);
  EXPECT_EQ(c->byYkAction, kOpen);
  ASSERT_EQ(puts(s).size(), 3u);
  EXPECT_EQ(bytes_of(puts(s)[2]), cmd_record(-1, 1, 0, 60));
}

}  // namespace
