// SPDX-License-Identifier: MIT
// Creation, the scheduling pass on a closed channel, the three kinds of reset and the
// null-safety of the entry points, through the stand-in host.
#include <cstring>

#include <gtest/gtest.h>

#include "case_names.h"
#include "station.h"

using kztest::Bytes;
using kztest::Station;

namespace {

struct NullRecordCase {
  const char *what;
  bool task, dev, chan;  // which records are passed
};

class CreateWithNullRecord : public ::testing::TestWithParam<NullRecordCase> {};

TEST_P(CreateWithNullRecord, ReturnsNull) {
  Station st;
  const NullRecordCase &c = GetParam();
  zel_protocol_t *h = zel_protocol_create(c.task ? st.task : nullptr, c.dev ? st.dev : nullptr,
                                          c.chan ? st.chan_rec : nullptr);
  EXPECT_EQ(h, nullptr);
  EXPECT_TRUE(st.logs().empty());
}

INSTANTIATE_TEST_SUITE_P(Records, CreateWithNullRecord,
                         ::testing::Values(NullRecordCase{"no task", false, true, true},
                                           NullRecordCase{"no device", true, false, true},
                                           NullRecordCase{"no channel", true, true, false},
                                           NullRecordCase{"none", false, false, false}),
                         kztest::CaseName());

TEST(Create, NegativeChannelNumberFails) {
  Station st;
  st.yc(1, 0, 0);
  st.chan_rec->chanNo = -1;
  EXPECT_FALSE(st.create());
}

TEST(Create, NewHandleCarriesIdentityAndLinkStatus) {
  Station st;
  st.yc(1, 0, 0);
  ASSERT_TRUE(st.create());
  const zel_protocol_t *h = st.h;
  EXPECT_EQ(h->pTaskRec, st.task);
  EXPECT_EQ(h->pDevRec, st.dev);
  EXPECT_EQ(h->pChanRec, st.chan_rec);
  EXPECT_STREQ(h->szVersion, "3.2.6.7");
  EXPECT_EQ(h->iCommOk, 0);
  EXPECT_EQ(h->iLastActiveSec, Station::kHostSec);
  const uint8_t zeros[16] = {};
  EXPECT_EQ(std::memcmp(h->reserved0, zeros, sizeof h->reserved0), 0);
  EXPECT_EQ(std::memcmp(h->reserved1, zeros, sizeof h->reserved1), 0);
  EXPECT_EQ(std::memcmp(h->reserved2, zeros, sizeof h->reserved2), 0);

  const kz_s_chan_t *c = st.chan();
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->pProtocol, h);
  EXPECT_EQ(c->chanNo, Station::kChanNo);
  EXPECT_EQ(c->devNo, Station::kDevNo);
  EXPECT_EQ(c->pTask, Station::kTask);
  EXPECT_EQ(c->iRxLen, 0);
  EXPECT_EQ(c->iTxLen, 0);
  EXPECT_EQ(c->bAppTxPending, 0);
}

TEST(EntryPoints, NullHandleOrMissingInstanceIsIgnored) {
  Station st;
  EXPECT_EQ(zel_protocol_loop(nullptr), 1);
  zel_protocol_reset(nullptr, ZEL_RESET_RELOAD);
  zel_protocol_free(nullptr);

  zel_protocol_t bare{};
  bare.pChanRec = st.chan_rec;
  EXPECT_EQ(zel_protocol_loop(&bare), 1);
  zel_protocol_reset(&bare, ZEL_RESET_TIMEOUT);
  zel_protocol_free(&bare);  // must not free a record it does not own
  EXPECT_EQ(bare.iLastActiveSec, 0);
  EXPECT_TRUE(st.logs().empty());
  EXPECT_EQ(st.host.channel(Station::kChanNo).getbuf_calls, 0u);
}

// A station with half a frame buffered and a reply due, as a reset finds it.
class Busy : public ::testing::Test {
 protected:
  void SetUp() override {
    st.yc(1, 3, 0);
    ASSERT_TRUE(st.create());
    st.exchange(kztest::request(0xA1, 1));  // a good frame: iCommOk 1
    ASSERT_EQ(st.h->iCommOk, 1);
    st.feed(Bytes(full.begin(), full.begin() + 5));
    st.pass();
    ASSERT_EQ(st.chan()->iRxLen, 5);
    st.clear();
  }
  Station st;
  Bytes full = kztest::request(0xA1, 2);
};

TEST_F(Busy, ClosedChannelPassOnlyDropsLinkStatus) {
  kz_s_chan_t *c = st.chan();
  c->bAppTxPending = 1;  // a reply owed from earlier
  c->byFuncCode = 0x42;
  c->byAddr = 9;
  c->bYkActive = 1;
  c->byYkStage = YK_STAGE_SELECTED;
  st.host.set_open(Station::kChanNo, false);
  uint64_t reads = st.host.channel(Station::kChanNo).getbuf_calls;

  EXPECT_EQ(zel_protocol_loop(st.h), 1);
  EXPECT_EQ(st.h->iCommOk, 0);
  EXPECT_EQ(c->iRxLen, 5);
  EXPECT_EQ(c->bAppTxPending, 1);
  EXPECT_EQ(c->bYkActive, 1);
  EXPECT_EQ(c->byYkStage, YK_STAGE_SELECTED);
  EXPECT_EQ(st.host.channel(Station::kChanNo).getbuf_calls, reads);
  EXPECT_TRUE(st.sent().empty());
  EXPECT_TRUE(st.monitor().empty());

  // Open again: the owed reply goes out, and the buffered half frame still completes.
  st.host.set_open(Station::kChanNo, true);
  st.pass();
  EXPECT_EQ(st.sent(), (std::vector<std::string>{"EB 90 05 00 42 09 00 50 00"}));
  st.feed(Bytes(full.begin() + 5, full.end()));
  st.pass();
  EXPECT_EQ(st.sent(), (std::vector<std::string>{"EB 90 05 00 A1 02 00 A8 00"}));
}

struct ResetCase {
  const char *name;
  int reason;
  const char *line;
  bool reload;
};

class Reset : public Busy, public ::testing::WithParamInterface<ResetCase> {};

TEST_P(Reset, WritesItsLineAndClearsOnlyOnReload) {
  const ResetCase &rc = GetParam();
  kz_s_chan_t *c = st.chan();
  c->bAppTxPending = 1;
  c->byFuncCode = 0x42;
  c->byAddr = 9;
  st.host.set_sec(2000);

  zel_protocol_reset(st.h, rc.reason);
  EXPECT_EQ(st.h->iCommOk, 0);
  EXPECT_EQ(st.h->iLastActiveSec, 2000);
  EXPECT_EQ(st.logs(standin::Level::info), (std::vector<std::string>{rc.line}));

  // The owed reply is sent in the next pass and the half frame completes, unless the
  // reload forgot both.
  st.pass();
  std::vector<std::string> owed = st.sent();
  st.feed(Bytes(full.begin() + 5, full.end()));
  st.pass();
  std::vector<std::string> completed = st.sent();
  if (rc.reload) {
    EXPECT_TRUE(owed.empty());
    EXPECT_TRUE(completed.empty());
    EXPECT_EQ(st.chan()->iRxLen, 3);  // the tail alone, no sync in front
  } else {
    EXPECT_EQ(owed, (std::vector<std::string>{"EB 90 05 00 42 09 00 50 00"}));
    EXPECT_EQ(completed, (std::vector<std::string>{"EB 90 05 00 A1 02 00 A8 00"}));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Reasons, Reset,
    ::testing::Values(ResetCase{"Reload", ZEL_RESET_RELOAD,
                                "station,chanNo=3, protocol reset, reason:reload.", true},
                      ResetCase{"Close", ZEL_RESET_CLOSE,
                                "station,chanNo=3, protocol reset, reason: close.", false},
                      ResetCase{"Timeout", ZEL_RESET_TIMEOUT,
                                "station,chanNo=3, protocol reset, reason:timeout .", false},
                      // Every other reason counts as a time-out.
                      ResetCase{"UnknownReason7", 7,
                                "station,chanNo=3, protocol reset, reason:timeout .", false},
                      ResetCase{"NegativeReason", -1,
                                "station,chanNo=3, protocol reset, reason:timeout .", false}),
    kztest::CaseName());

// A reload returns every field of the run-time state to zero, the telecontrol context
// included, and keeps identity, parameters and the point model on either side of it.
TEST(ResetReload, ClearsExactlyTheRunTimeState) {
  Station st;
  st.attr("YkLifeCycle", 33);
  st.attr("YkRespTimeout", 4);
  st.yc(1, 3, 0);
  st.dd(2, 4, 0);
  st.yx(3, 0, 0);
  st.yk(4, 0, 1);
  ASSERT_TRUE(st.create());
  kz_s_chan_t *c = st.chan();
  const kz_s_chan_t fresh = *c;

  // Every byte of the run, padding included, set: whatever a field added to the run
  // holds, the reload must clear it.
  std::memset(reinterpret_cast<uint8_t *>(c) + KZ_S_RUNTIME_BEGIN, 0xFF,
              KZ_S_RUNTIME_END - KZ_S_RUNTIME_BEGIN);

  zel_protocol_reset(st.h, ZEL_RESET_RELOAD);
  // Byte for byte the instance as created: the run is zero again, and the parameters
  // and point model around it are as they were.
  EXPECT_EQ(std::memcmp(c, &fresh, sizeof fresh), 0);
  EXPECT_EQ(c->iYkLifeCycle, 33);
  EXPECT_EQ(c->iYkRespTimeout, 4);
  EXPECT_NE(c->pYcGroupRing, nullptr);
  EXPECT_NE(c->pDdGroupRing, nullptr);
}

}  // namespace
