// SPDX-License-Identifier: MIT
// The transmit step: a due confirmation first, then the due reply, each sent and
// recorded once; a confirmation frame that nobody is owed never leaves.
#include <gtest/gtest.h>

#include "case_names.h"
#include "link/link.h"
#include "shell/shell.h"
#include "station.h"

using kztest::Bytes;
using kztest::hex;
using kztest::Station;
using kztest::to_hex;
using standin::Direction;

namespace {

// Any frame a confirmation builder would leave in txBuf.
const char *const kConfApp = "06 00 AB 01 05 CC";
const char *const kConf = "EB 90 06 00 AB 01 05 CC 83 01";
const char *const kTimeReply = "EB 90 0B 00 A0 01 00 1A 03 05 0E 07 09 EC 00";

struct TxCase {
  const char *what;
  bool confDue, confBuilt, replyDue;
  std::vector<std::string> sent;
  std::vector<std::string> descs;  // of the frames recorded as sent, in order
  int confDueAfter;
};

class Tx : public ::testing::TestWithParam<TxCase> {};

TEST_P(Tx, SendsWhatIsOwedInOrder) {
  const TxCase &tc = GetParam();
  Station st;
  ASSERT_TRUE(st.create());
  st.clear();
  kz_s_chan_t *c = st.chan();
  c->bYkConfPending = tc.confDue ? 1 : 0;
  if (tc.confBuilt) {
    Bytes app = hex(kConfApp);
    kz_s_link_txproc(c, app.data(), static_cast<uint8_t>(app.size()));
  }
  if (tc.replyDue) {
    c->byFuncCode = 0xA0;
    c->byAddr = 1;
    c->bAppTxPending = 1;
  }
  st.pass();

  EXPECT_EQ(st.sent(), tc.sent);
  std::vector<std::string> descs, frames;
  for (const auto &r : st.monitor()) {
    EXPECT_EQ(r.dir, Direction::tx);
    descs.push_back(r.desc);
    frames.push_back(to_hex(r.frame));
  }
  EXPECT_EQ(descs, tc.descs);
  EXPECT_EQ(frames, tc.sent);
  EXPECT_EQ(c->bYkConfPending, tc.confDueAfter);
  EXPECT_EQ(c->bAppTxPending, 0);
  EXPECT_EQ(c->iTxLen, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Tx,
    ::testing::Values(TxCase{"confirmation then reply",
                             true,
                             true,
                             true,
                             {kConf, kTimeReply},
                             {"遥控返校", "对时返校"},
                             0},
                      TxCase{"confirmation alone", true, true, false, {kConf}, {"遥控返校"}, 0},
                      // The telecontrol still waits for the host: the confirmation stays owed.
                      TxCase{"confirmation owed but not built", true, false, false, {}, {}, 1},
                      TxCase{"confirmation built but not owed", false, true, false, {}, {}, 0},
                      TxCase{"unowed confirmation dropped, reply sent",
                             false,
                             true,
                             true,
                             {kTimeReply},
                             {"对时返校"},
                             0},
                      TxCase{"nothing owed", false, false, false, {}, {}, 0}),
    kztest::CaseName());

TEST(LinkPasses, NullHandleOrMissingInstanceIsIgnored) {
  zel_protocol_t bare{};
  for (zel_protocol_t *h : {static_cast<zel_protocol_t *>(nullptr), &bare}) {
    protocol_rx(h);
    protocol_cmd(h);
    protocol_tx(h);
  }
  EXPECT_EQ(bare.iCommOk, 0);
}

}  // namespace
