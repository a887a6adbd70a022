// SPDX-License-Identifier: MIT
// The receive step: resynchronisation, reassembly, checksum, impossible lengths, one
// frame per pass, the full buffer and what the host may report as read.
#include <cctype>
#include <cstring>

#include <gtest/gtest.h>

#include "case_names.h"
#include "shell/shell.h"
#include "station.h"

using kztest::Bytes;
using kztest::hex;
using kztest::Station;
using kztest::to_hex;
using standin::Direction;
using standin::Level;

namespace {

// Requests answered with the empty reply, and those replies.
const char *const kReq1 = "EB 90 04 00 A1 01 A6 00";
const char *const kReply1 = "EB 90 05 00 A1 01 00 A7 00";
const char *const kReq2 = "EB 90 04 00 A1 02 A7 00";
const char *const kReply2 = "EB 90 05 00 A1 02 00 A8 00";
const char *const kChecksumLine = "station,chanNo=3,k_s 校验错误";
const char *const kFullLine = "station,chanNo=3,k_s 接收缓冲区满, 清空缓冲";

class Rx : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(st.create());
    st.host.set_sec(2000);  // a good frame stamps 2000; creation stamped 1000
    st.clear();
  }
  std::string held() const {
    return to_hex(st.chan()->rxBuf, static_cast<size_t>(st.chan()->iRxLen));
  }
  std::vector<std::string> recorded_rx() {
    std::vector<std::string> out;
    for (const auto &r : st.monitor()) {
      if (r.dir == Direction::rx) out.push_back(to_hex(r.frame));
    }
    return out;
  }
  int lines(Level level, const char *text) {
    int n = 0;
    for (const auto &l : st.host.take_logs()) n += l.level == level && l.text == text;
    return n;
  }
  Station st;
};

// One scheduling pass after feeding `feed`.
struct Step {
  const char *feed;
  const char *held;  // rxBuf afterwards
  std::vector<std::string> sent;
  std::vector<std::string> recorded;  // frames recorded as received
  int checksumErrors;
  int commOk;
};

struct RxCase {
  const char *what;
  std::vector<Step> steps;
};

class RxSteps : public Rx, public ::testing::WithParamInterface<RxCase> {};

TEST_P(RxSteps, HoldsHandlesAndDrops) {
  int i = 0;
  for (const Step &s : GetParam().steps) {
    SCOPED_TRACE(::testing::Message() << GetParam().what << ", pass " << ++i);
    st.feed_hex(s.feed);
    st.pass();
    EXPECT_EQ(held(), s.held);
    EXPECT_EQ(st.sent(), s.sent);
    EXPECT_EQ(recorded_rx(), s.recorded);
    EXPECT_EQ(lines(Level::error, kChecksumLine), s.checksumErrors);
    EXPECT_EQ(st.h->iCommOk, s.commOk);
    // Only a checksum-correct frame refreshes the activity time.
    EXPECT_EQ(st.h->iLastActiveSec, s.commOk == 1 ? 2000 : Station::kHostSec);
  }
}

const std::string kTwo = std::string(kReq1) + " " + kReq2;

INSTANTIATE_TEST_SUITE_P(
    Cases, RxSteps,
    ::testing::Values(
        RxCase{"seven bytes wait for an eighth",
               {{"00 11 22 33 44 55 66", "00 11 22 33 44 55 66", {}, {}, 0, 0},
                // No sync: all but the last byte go.
                {"77", "77", {}, {}, 0, 0}}},
        RxCase{"leading bytes dropped, frame handled in the same pass",
               {{"00 11 EB 90 04 00 A1 01 A6 00", "", {kReply1}, {kReq1}, 0, 1}}},
        RxCase{"the last byte stays: it may begin a sync pair",
               {{"00 11 22 33 44 55 66 77 EB", "EB", {}, {}, 0, 0},
                {"90 04 00 A1 01 A6 00", "", {kReply1}, {kReq1}, 0, 1}}},
        RxCase{"a lone sync byte before the pair",
               {{"EB EB 90 04 00 A1 01 A6 00", "", {kReply1}, {kReq1}, 0, 1}}},
        RxCase{
            "two frames read at once: one per pass",
            {{kTwo.c_str(), kReq2, {kReply1}, {kReq1}, 0, 1}, {"", "", {kReply2}, {kReq2}, 0, 1}}},
        RxCase{"a frame over several reads",
               {{"EB 90", "EB 90", {}, {}, 0, 0},
                {"04 00 A1", "EB 90 04 00 A1", {}, {}, 0, 0},
                {"01 A6", "EB 90 04 00 A1 01 A6", {}, {}, 0, 0},
                {"00", "", {kReply1}, {kReq1}, 0, 1}}},
        RxCase{"eight bytes held but the length asks for more",
               {{"EB 90 06 00 A1 01 10 20", "EB 90 06 00 A1 01 10 20", {}, {}, 0, 0},
                {"D8 00", "", {kReply1}, {"EB 90 06 00 A1 01 10 20 D8 00"}, 0, 1}}},
        RxCase{"bad checksum drops one byte, the search resumes next pass",
               {{"EB 90 04 00 A1 01 A6 01 EB 90 04 00 A1 02 A7 00",
                 "90 04 00 A1 01 A6 01 EB 90 04 00 A1 02 A7 00",
                 {},
                 {},
                 1,
                 0},
                {"", "", {kReply2}, {kReq2}, 0, 1}}},
        // Length fields below 4 describe no frame, even where the bytes at the checksum
        // position happen to match the sum.
        RxCase{"length 0", {{"EB 90 00 00 A1 01 A6 00", "90 00 00 A1 01 A6 00", {}, {}, 1, 0}}},
        RxCase{"length 1", {{"EB 90 01 00 01 00 A1 01", "90 01 00 01 00 A1 01", {}, {}, 1, 0}}},
        RxCase{"length 2", {{"EB 90 02 00 02 00 A1 01", "90 02 00 02 00 A1 01", {}, {}, 1, 0}}},
        RxCase{"length 3", {{"EB 90 03 00 A1 A4 00 00", "90 03 00 A1 A4 00 00", {}, {}, 1, 0}}},
        // Above 1020 the frame could never fit the buffer: judged as soon as 8 bytes are
        // held, and the frame behind it is answered two passes later.
        RxCase{"length 1021", {{"EB 90 FD 03 A1 01 A6 00", "90 FD 03 A1 01 A6 00", {}, {}, 1, 0}}},
        RxCase{"length 2000, a frame behind it",
               {{"EB 90 D0 07 EB 90 04 00 A1 01 A6 00",
                 "90 D0 07 EB 90 04 00 A1 01 A6 00",
                 {},
                 {},
                 1,
                 0},
                {"", "", {kReply1}, {kReq1}, 0, 1}}},
        RxCase{"length 65535", {{"EB 90 FF FF 00 00 00 00", "90 FF FF 00 00 00 00", {}, {}, 1, 0}}},
        RxCase{"length 1020 waits for its 1024 bytes",
               {{"EB 90 FC 03 A1 01 00 00", "EB 90 FC 03 A1 01 00 00", {}, {}, 0, 0}}}),
    kztest::CaseName());

TEST_F(Rx, LargestFrameFillsTheBufferAndIsHandled) {
  Bytes req = kztest::request(0xA1, 1, Bytes(1016, 0x5A));
  ASSERT_EQ(req.size(), 1024u);
  st.feed(req);
  st.pass();
  EXPECT_EQ(st.sent(), (std::vector<std::string>{kReply1}));
  EXPECT_EQ(recorded_rx(), (std::vector<std::string>{to_hex(req)}));
  EXPECT_EQ(st.chan()->iRxLen, 0);
}

// A corrupted length followed by a kilobyte of noise costs one checksum line, and the
// frame behind the noise is answered: nothing waits for the buffer to fill.
TEST_F(Rx, CorruptedLengthDoesNotHoldTheLine) {
  Bytes stuck = hex("EB 90 D0 07");
  stuck.resize(1030, 0x00);
  Bytes req = hex(kReq1);
  stuck.insert(stuck.end(), req.begin(), req.end());
  st.feed(stuck);
  for (int i = 0; i < 3; ++i) st.pass();
  EXPECT_EQ(st.sent(), (std::vector<std::string>{kReply1}));
  EXPECT_EQ(st.logs(Level::error), (std::vector<std::string>{kChecksumLine}));
  EXPECT_TRUE(st.logs(Level::warn).empty());
  EXPECT_EQ(st.chan()->iRxLen, 0);
}

// A pass that starts with the buffer full empties it without reading; the frame still
// waiting in the host is answered after that. No byte stream leaves the buffer full (a
// full buffer holds a complete frame or a length above 1020, both judged at once), so
// the state is laid down directly.
TEST_F(Rx, FullBufferIsFlushedWithAWarning) {
  std::memset(st.chan()->rxBuf, 0x00, KZ_S_RX_BUF_SIZE);
  st.chan()->iRxLen = KZ_S_RX_BUF_SIZE;
  st.feed_hex(kReq1);
  uint64_t reads = st.host.channel(Station::kChanNo).getbuf_calls;
  st.pass();
  EXPECT_EQ(st.chan()->iRxLen, 0);
  EXPECT_EQ(st.host.channel(Station::kChanNo).getbuf_calls, reads);
  EXPECT_EQ(st.logs(Level::warn), (std::vector<std::string>{kFullLine}));

  st.pass();
  EXPECT_EQ(st.sent(), (std::vector<std::string>{kReply1}));
}

struct CountCase {
  const char *what;
  int held_before;          // bytes of an incomplete 1024-byte frame held before the read
  int (*report)(int room);  // the count the host returns
  int held_after;
  int checksumErrors;  // a frame completed by the read has the fill's wrong checksum
};

class HostCount : public Rx, public ::testing::WithParamInterface<CountCase> {};

// The host may report more than the room it was offered, or nothing at all.
TEST_P(HostCount, IsTakenOnlyUpToTheRoom) {
  const CountCase &c = GetParam();
  Bytes part = hex("EB 90 FC 03");
  part.resize(static_cast<size_t>(c.held_before), 0x00);
  st.feed(part);
  st.pass();
  ASSERT_EQ(st.chan()->iRxLen, c.held_before);

  int offered = -1;
  st.host.channel(Station::kChanNo).read_hook = [&](uint8_t *dst, int room) {
    offered = room;
    std::memset(dst, 0x55, static_cast<size_t>(room));
    return c.report(room);
  };
  st.pass();
  EXPECT_EQ(offered, 1024 - c.held_before);
  EXPECT_EQ(st.chan()->iRxLen, c.held_after);
  EXPECT_EQ(lines(Level::error, kChecksumLine), c.checksumErrors);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HostCount,
    // A full buffer holds the whole frame: judged, its first byte dropped.
    ::testing::Values(CountCase{"twice the room", 4, [](int room) { return 2 * room; }, 1023, 1},
                      CountCase{"over the rest of the room", 1000,
                                [](int room) { return room + 500; }, 1023, 1},
                      CountCase{"exactly the room", 1000, [](int room) { return room; }, 1023, 1},
                      CountCase{"less than the room", 4, [](int) { return 10; }, 14, 0},
                      CountCase{"none", 1000, [](int) { return 0; }, 1000, 0},
                      CountCase{"negative", 1000, [](int) { return -7; }, 1000, 0}),
    kztest::CaseName());

}  // namespace
