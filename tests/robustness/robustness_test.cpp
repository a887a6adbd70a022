// SPDX-License-Identifier: MIT
// A host that misbehaves where the driver cannot check it: null handles and records
// everywhere, point counts of 0 or less or above the points it has, receive counts
// outside the room offered, queue cursors and command walks that never advance,
// attributes without end, value calls that report success and fill nothing. The driver
// must neither crash nor loop; where the behaviour is defined, it is that behaviour.
#include <climits>
#include <optional>

#include <gtest/gtest.h>

#include "case_names.h"
#include "hostile_host.h"
#include "station.h"
#include "wall_clock.h"

namespace {

using hostile::Faults;
using hostile::Hostility;
using kztest::Bytes;
using kztest::request;
using kztest::Station;

// yc group 0 (positions 0-3), yx group 0 (positions 0-7, yx numbers 110-117), one
// telecontrol point (number 1), dd group 1 (positions 0-1), all with values.
void configure(Station &st) {
  for (int i = 0; i < 4; ++i) {
    st.yc(1 + i, 0, i);
    st.host.set_yc(Station::kTask, 1 + i, 100.0f + static_cast<float>(i));
  }
  for (int i = 0; i < 8; ++i) {
    st.yx(10 + i, 0, i);
    st.host.map_yx_no(Station::kTask, 110 + i, 10 + i);
    st.host.set_yx(Station::kTask, 10 + i, i % 2 == 0);
  }
  st.yk(20, 0, 1);
  st.host.map_yk_no(Station::kTask, 20, 1);
  for (int i = 0; i < 2; ++i) {
    st.dd(30 + i, 1, i);
    st.host.set_dd(Station::kTask, 30 + i, 0x01020304u);
  }
}

// A station with the configuration above on a host with the test's faults; the station
// goes first, so that the driver instance is freed on the same host.
class HostileHost : public testing::Test {
 protected:
  Station &station(const Faults &f) {
    hostility_.emplace(f);
    st_.emplace();
    configure(*st_);
    return *st_;
  }
  Hostility &hostility() { return *hostility_; }

 private:
  std::optional<Hostility> hostility_;
  std::optional<Station> st_;
};

// The frame of an application part: its header bytes and then `zeros` zero bytes.
std::string frame(Bytes app, size_t zeros = 0) {
  app.insert(app.end(), zeros, 0);
  return kztest::to_hex(kztest::frame_of(app));
}

using Frames = std::vector<std::string>;

struct Poll {
  const char *what;
  Bytes request;
  std::string reply;
};

// Nothing to read but what the requests carry: replies of zeros, every telecontrol
// refused as a number the (empty) table does not hold, the SOE flag set throughout
// because the queues claim records.
TEST_F(HostileHost, NullHandlesAndRecordsEverywhere) {
  Faults f;
  f.null_everywhere = true;
  f.claims_records = true;
  Station &st = station(f);
  ASSERT_TRUE(st.create());
  const kz_s_chan_t *c = st.chan();
  EXPECT_EQ(c->iYkLifeCycle, 60);
  EXPECT_EQ(c->iYkRespTimeout, 10);
  EXPECT_EQ(c->ycPointNum + c->yxPointNum + c->ykPointNum + c->ddPointNum, 0);
  EXPECT_EQ(c->pYcGroupRing, nullptr);
  EXPECT_EQ(c->pYxGroupRing, nullptr);
  EXPECT_EQ(c->pDdGroupRing, nullptr);

  const Poll polls[] = {
      {"time sync", request(0xA0, 1, Bytes(6, 0)),
       frame({11, 0, 0xA0, 1, 1, 0x1A, 3, 5, 14, 7, 9})},
      {"telemetry", request(0xA2, 1, {0}), frame({54, 0, 0xA2, 1, 1, 0}, 48)},
      {"all teleindication", request(0xA3, 1), frame({199, 0, 0xA3, 1, 1}, 194)},
      {"energy", request(0xA5, 1, {1}), frame({70, 0, 0xA5, 1, 1, 1}, 64)},
      {"SOE", request(0xA6, 1), frame({5, 0, 0xA6, 1, 1})},
      {"select", request(0xAB, 1, {1, 0xCC}), frame({8, 0, 0xAB, 1, 1, 1, 0xCC, 0})},
      {"execute", request(0xAD, 1, {1}), frame({7, 0, 0xAD, 1, 1, 1, 0})},
  };
  for (const Poll &p : polls) EXPECT_EQ(st.exchange(p.request), Frames{p.reply}) << p.what;
  EXPECT_FALSE(hostility().looped());
}

struct CountCase {
  const char *name;
  int count;
};

class PointCounts : public HostileHost, public testing::WithParamInterface<CountCase> {};

// A count of 0 or less means no points: the family's no-points line and no table. A count
// above the points the host has gives a table with room for the count, holding the
// points there are.
TEST_P(PointCounts, TablesFollowTheCount) {
  Faults f;
  f.point_count = GetParam().count;
  Station &st = station(f);
  ASSERT_TRUE(st.create());
  const kz_s_chan_t *c = st.chan();
  std::vector<std::string> lines = st.logs(standin::Level::debug);
  int no_points = 0;
  for (const std::string &l : lines)
    no_points += l.find(",请检查配置") != std::string::npos ? 1 : 0;
  if (GetParam().count <= 0) {
    EXPECT_EQ(no_points, 4);
    EXPECT_EQ(c->pYcPoints, nullptr);
    EXPECT_EQ(c->pYkPoints, nullptr);
    EXPECT_EQ(st.exchange(request(0xAB, 1, {1, 0xCC})),
              Frames{frame({8, 0, 0xAB, 1, 0, 1, 0xCC, 0})});
  } else {
    EXPECT_EQ(no_points, 0);
    EXPECT_EQ(c->ycPointNum, 4);
    EXPECT_EQ(c->yxPointNum, 8);
    EXPECT_EQ(st.exchange(request(0xAB, 1, {1, 0xCC})),
              Frames{frame({8, 0, 0xAB, 1, 0, 1, 0xCC, 1})});
  }
  EXPECT_EQ(st.exchange(request(0xA3, 1)).size(), 1u);
}

const CountCase kCounts[] = {
    {"Zero", 0},
    {"Negative", -1},
    {"Lowest", INT_MIN},
    {"AboveThePoints", 1000},
};

INSTANTIATE_TEST_SUITE_P(Cases, PointCounts, testing::ValuesIn(kCounts), kztest::CaseName());

class GetbufCounts : public HostileHost, public testing::WithParamInterface<CountCase> {};

// Above the room offered, the driver takes no more than the room: the buffer never holds
// more than 1024 bytes and the frames read are answered. At 0 or less nothing is read and
// the pass goes on with the bytes already held.
TEST_P(GetbufCounts, NeverMoreThanTheRoom) {
  const int count = GetParam().count;
  Station &st = station(Faults{});
  ASSERT_TRUE(st.create());
  Bytes two = request(0xA3, 1);
  Bytes second = request(0xA1, 2);
  two.insert(two.end(), second.begin(), second.end());
  st.feed(two);
  if (count > 0) hostility().faults().getbuf_count = count;
  st.pass();
  hostility().faults().getbuf_count = count;
  EXPECT_EQ(st.sent(), Frames{frame({199, 0, 0xA3, 1, 0, 0x55}, 193)});
  st.pass();
  EXPECT_EQ(st.sent(), Frames{frame({5, 0, 0xA1, 2, 0})});
  for (int i = 0; i < 4; ++i) {
    st.pass();
    EXPECT_LE(st.chan()->iRxLen, KZ_S_RX_BUF_SIZE);
  }
  if (count <= 0) {
    EXPECT_EQ(st.chan()->iRxLen, 0);
  }
}

const CountCase kGetbufCounts[] = {
    {"AboveTheRoom", KZ_S_RX_BUF_SIZE + 1},
    {"Highest", INT_MAX},
    {"Zero", 0},
    {"Negative", -1},
    {"Lowest", INT_MIN},
};

INSTANTIATE_TEST_SUITE_P(Cases, GetbufCounts, testing::ValuesIn(kGetbufCounts), kztest::CaseName());

struct StuckCase {
  const char *name;
  bool soe;      // the SOE queue is stuck, else the change queue
  int yxNo;      // of the record it returns again and again
  Bytes poll;    // the request that reads the queue
  size_t reply;  // the length of the reply's application part
};

class StuckQueues : public HostileHost, public testing::WithParamInterface<StuckCase> {};

// A queue that hands out the same record forever: every reply still ends, within one
// frame, and the next one too.
TEST_P(StuckQueues, EveryReplyEnds) {
  const StuckCase &sc = GetParam();
  Faults f;
  (sc.soe ? f.stuck_soe : f.stuck_change) = sc.yxNo;
  Station &st = station(f);
  ASSERT_TRUE(st.create());
  for (int round = 0; round < 2; ++round) {
    Frames sent = st.exchange(sc.poll);
    ASSERT_EQ(sent.size(), 1u);
    Bytes reply = kztest::hex(sent[0]);
    EXPECT_EQ(reply.size(), sc.reply + 4);
    if (sc.soe) {
      EXPECT_EQ(reply[6], 1) << "the queue still claims records";
    }
  }
  EXPECT_FALSE(hostility().looped());
}

const StuckCase kStuck[] = {
    // A change of a point the driver does not know yields no group record.
    {"ChangeOfUnknownPoint", false, 999, request(0xA2, 1, {0}), 54},
    // Changes of one group yield its record once per reply.
    {"ChangeOfKnownPoint", false, 110, request(0xA2, 1, {0}), 56},
    {"SoeOfUnknownPoint", true, 999, request(0xA6, 1), 5},
    // Events are kept one by one, as many as a frame holds.
    {"SoeOfKnownPoint", true, 111, request(0xA6, 1), 5 + 12 * 20},
};

INSTANTIATE_TEST_SUITE_P(Cases, StuckQueues, testing::ValuesIn(kStuck), kztest::CaseName());

// A command walk that never reaches its end: the select is confirmed in its own pass all
// the same, and an execute that finds no acknowledgement ends by the response time-out.
TEST_F(HostileHost, CommandWalkThatNeverEnds) {
  Faults f;
  f.stuck_commands = true;
  Station &st = station(f);
  ASSERT_TRUE(st.create());
  kztest::set_wall_clock(5000);
  EXPECT_EQ(st.exchange(request(0xAB, 1, {1, 0xCC})),
            Frames{frame({8, 0, 0xAB, 1, 0, 1, 0xCC, 1})});
  EXPECT_EQ(st.exchange(request(0xAD, 1, {1})), Frames{});
  kztest::advance_wall_clock(11);
  st.pass();
  EXPECT_EQ(st.sent(), Frames{frame({7, 0, 0xAD, 1, 0, 1, 0})});
  EXPECT_FALSE(hostility().looped());
  kztest::use_real_wall_clock();
}

// Indices 0 to 255 are read, once each, and the enumeration ends there; the last
// matching attribute wins.
TEST_F(HostileHost, AttributesWithoutEnd) {
  Faults f;
  f.attrs_without_end = true;
  Station &st = station(f);
  ASSERT_TRUE(st.create());
  EXPECT_EQ(hostility().calls().attr, 256u);
  EXPECT_EQ(st.chan()->iYkLifeCycle, 255);
}

// Value, date and time calls that report success and fill nothing: whatever the driver
// sends is built from no uninitialised byte (the memory checker watches this), values
// count as not valid, states as clear.
TEST_F(HostileHost, ValueCallsThatFillNothing) {
  Faults f;
  f.silent_values = true;
  Station &st = station(f);
  st.host.push_soe(Station::kDevNo, 110, true, zel_datetime_t{2026, 3, 5, 4, 14, 7, 9, 250});
  ASSERT_TRUE(st.create());
  EXPECT_EQ(st.exchange(request(0xA2, 1, {0})), Frames{frame({54, 0, 0xA2, 1, 1, 0}, 48)});
  EXPECT_EQ(st.exchange(request(0xA3, 1)), Frames{frame({199, 0, 0xA3, 1, 1}, 194)});
  EXPECT_EQ(st.exchange(request(0xA5, 1, {1})), Frames{frame({70, 0, 0xA5, 1, 1, 1}, 64)});
  for (const Bytes &r : {request(0xA0, 1, Bytes(6, 0)), request(0xA6, 1)}) {
    Frames sent = st.exchange(r);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(kztest::hex(sent[0]).size(), r[4] == 0xA0 ? 15u : 29u);
  }
}

}  // namespace
