// SPDX-License-Identifier: MIT
// Reply selection and the small replies: the reply each request gets, its description
// on the monitor, the time-sync reply, the empty reply and the SOE flag of the header.
#include <cctype>

#include <gtest/gtest.h>

#include "case_names.h"
#include "station.h"

using kztest::Bytes;
using kztest::hex;
using kztest::Station;
using kztest::to_hex;
using standin::Direction;

namespace {

// Sends one request at a time through a simulated station and checks the reply frame and the
// monitor records of both directions. A frame is EB 90, a two-byte length, code, address, data and
// a two-byte sum, low bytes first; replies add an SOE flag right after the address. Reply checks
// whole frames, DataReply only the description and header of the data replies, and YearByte the
// year byte of the time-sync reply. A station must be created before events are queued, and
// clear() comes last before the exchange, so that the monitor holds just the request and its
// reply.
const char *const kEmptyDesc = "不能解析类型，以空报文响应";
const zel_datetime_t kSoeTime{2026, 3, 5, 4, 14, 0, 0, 0};

// The request and reply are complete frames in hex, sum included. With soeWaiting set, one event
// is queued before the request, which must turn the flag byte to 01 and so raise the sum by one.
struct ReplyCase {
  const char *what;
  const char *request;
  bool soeWaiting;
  const char *reply;
  const char *requestDesc;
  const char *replyDesc;
};

class Reply : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(Reply, IsSentInThePassOfTheRequestAndRecorded) {
  const ReplyCase &rc = GetParam();
  Station st;
  st.yx(1, 0, 0);
  ASSERT_TRUE(st.create());
  if (rc.soeWaiting) st.host.push_soe(Station::kDevNo, 1, true, kSoeTime);
  // Drops what has been recorded so far, as the indexes below count on the request being record 0.
  // The queued SOE event survives this, since the flag is still expected in the reply.
  st.clear();

  // Comparing with a one-element list also fails when a second frame is sent.
  EXPECT_EQ(st.exchange_hex(rc.request), (std::vector<std::string>{rc.reply}));
  auto records = st.monitor();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].dir, Direction::rx);
  EXPECT_EQ(records[0].desc, rc.requestDesc);
  EXPECT_EQ(to_hex(records[0].frame), to_hex(hex(rc.request)));
  EXPECT_EQ(records[1].dir, Direction::tx);
  EXPECT_EQ(records[1].desc, rc.replyDesc);
  EXPECT_EQ(to_hex(records[1].frame), rc.reply);
  EXPECT_EQ(records[1].chanNo, Station::kChanNo);
  // Once the frame is out, no reply may be left pending for a later pass.
  EXPECT_EQ(st.chan()->bAppTxPending, 0);
}

// The length runs from its own first byte to the last one before the sum. An empty reply has
// length 5 and echoes only code and address: the preset request's data byte 10 is dropped, so its
// sum is 05 + A8 + 01 = AE. Address FF shows the carry, 05 + FF + FF + 01 = 0x0204, sent as 04 02.
INSTANTIATE_TEST_SUITE_P(
    Cases, Reply,
    ::testing::Values(
        // Host time 2026-03-05 14:07:09.
        ReplyCase{"time sync", "EB 90 0A 00 A0 01 1A 03 05 0E 07 09 EB 00", false,
                  "EB 90 0B 00 A0 01 00 1A 03 05 0E 07 09 EC 00", "对时", "对时返校"},
        ReplyCase{"time sync with SOE waiting", "EB 90 0A 00 A0 01 1A 03 05 0E 07 09 EB 00", true,
                  "EB 90 0B 00 A0 01 01 1A 03 05 0E 07 09 ED 00", "对时", "对时返校"},
        // The master's date is not taken: the reply carries the host's.
        ReplyCase{"time sync with another date", "EB 90 0A 00 A0 02 63 0C 1F 17 3B 3B C7 01", false,
                  "EB 90 0B 00 A0 02 00 1A 03 05 0E 07 09 ED 00", "对时", "对时返校"},
        ReplyCase{"time measurement", "EB 90 04 00 A1 01 A6 00", false,
                  "EB 90 05 00 A1 01 00 A7 00", "测时", kEmptyDesc},
        ReplyCase{"unknown code echoed", "EB 90 04 00 42 07 4D 00", true,
                  "EB 90 05 00 42 07 01 4F 00", "不能识别的帧类型", kEmptyDesc},
        ReplyCase{"unnamed A4", "EB 90 04 00 A4 00 A8 00", false, "EB 90 05 00 A4 00 00 A9 00",
                  "不能识别的帧类型", kEmptyDesc},
        ReplyCase{"call settings", "EB 90 04 00 A7 01 AC 00", false, "EB 90 05 00 A7 01 00 AD 00",
                  "召唤定值", kEmptyDesc},
        ReplyCase{"setting preset", "EB 90 05 00 A8 01 10 BE 00", false,
                  "EB 90 05 00 A8 01 00 AE 00", "定值预置", kEmptyDesc},
        ReplyCase{"setting preset cancel", "EB 90 04 00 A9 01 AE 00", false,
                  "EB 90 05 00 A9 01 00 AF 00", "定值预置取消", kEmptyDesc},
        ReplyCase{"set settings", "EB 90 04 00 AA 01 AF 00", false, "EB 90 05 00 AA 01 00 B0 00",
                  "设置定值", kEmptyDesc},
        ReplyCase{"unknown FF to address FF", "EB 90 04 00 FF FF 02 02", true,
                  "EB 90 05 00 FF FF 01 04 02", "不能识别的帧类型", kEmptyDesc}),
    kztest::CaseName());

// Holds no reply bytes, since only the header and the description are compared here.
struct DataReplyCase {
  const char *what;
  uint8_t fc;
  Bytes data;
  bool soeWaiting;
  const char *desc;
};

class DataReply : public ::testing::TestWithParam<DataReplyCase> {};

// The data replies are chosen by code, described, and carry the common header: their
// own code, the request's address and the SOE flag of this pass.
TEST_P(DataReply, IsSelectedWithItsHeader) {
  const DataReplyCase &dc = GetParam();
  Station st;
  // One point of group 0 in each table, so the telemetry and energy requests for group 0 name a
  // configured group.
  st.yc(1, 0, 0);
  st.yx(2, 0, 0);
  st.dd(3, 0, 0);
  ASSERT_TRUE(st.create());
  if (dc.soeWaiting) st.host.push_soe(Station::kDevNo, 1, true, kSoeTime);
  st.clear();

  st.exchange(kztest::request(dc.fc, 0x3C, dc.data));
  auto records = st.monitor();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[1].desc, dc.desc);
  const Bytes &f = records[1].frame;
  // Nine bytes are a frame without a body: 2 start, 2 length, code, address, flag and 2 sum.
  // Stopping here keeps the indexes below in range.
  ASSERT_GE(f.size(), 9u);
  EXPECT_EQ(f[4], dc.fc);
  EXPECT_EQ(f[5], 0x3C);
  EXPECT_EQ(f[6], dc.soeWaiting ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Codes, DataReply,
    ::testing::Values(
        DataReplyCase{"telemetry", 0xA2, {0}, false, "响应遥测及变位遥信召唤"},
        DataReplyCase{"telemetry with SOE waiting", 0xA2, {0}, true, "响应遥测及变位遥信召唤"},
        DataReplyCase{"all teleindication with SOE waiting", 0xA3, {}, true, "响应全遥信召唤"},
        DataReplyCase{"energy with SOE waiting", 0xA5, {0}, true, "响应电度召唤"},
        DataReplyCase{"SOE", 0xA6, {}, false, "响应全召唤SOE"}),
    kztest::CaseName());

struct YearCase {
  int32_t year;
  uint8_t byte;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// YearCase; a failing case then shows its year instead of raw bytes.
void PrintTo(const YearCase &c, std::ostream *os) { *os << c.year; }

class YearByte : public ::testing::TestWithParam<YearCase> {};

TEST_P(YearByte, IsTheYearLess2000Modulo256) {
  Station st;
  ASSERT_TRUE(st.create());
  // Set after create() and before the request, because the reply takes its time from the host; the
  // six zero bytes sent as the master's date must not show up in it.
  st.host.set_datetime(zel_datetime_t{GetParam().year, 12, 31, 0, 23, 59, 58, 999});
  st.clear();
  auto sent = st.exchange(kztest::request(0xA0, 1, Bytes(6, 0)));
  ASSERT_EQ(sent.size(), 1u);
  Bytes f = hex(sent[0]);
  ASSERT_EQ(f.size(), 15u);
  EXPECT_EQ(f[7], GetParam().byte);
  // Month, day, hour, minute and second of the host time, 12-31 23:59:58. The 999 milliseconds
  // neither appear nor round the second up to 59.
  EXPECT_EQ(to_hex(Bytes(f.begin() + 8, f.begin() + 13)), "0C 1F 17 3B 3A");
}

// 2255 is the last year before the byte wraps: 2256 gives 256, which is 00 again, and 1999 gives
// -1, which is FF.
INSTANTIATE_TEST_SUITE_P(Years, YearByte,
                         ::testing::Values(YearCase{2000, 0x00}, YearCase{2026, 0x1A},
                                           YearCase{2099, 0x63}, YearCase{2255, 0xFF},
                                           YearCase{2256, 0x00}, YearCase{1999, 0xFF}),
                         kztest::CaseName());

}  // namespace
