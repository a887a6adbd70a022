// SPDX-License-Identifier: MIT
// Request validation and dispatch: the length each function code requires, the
// description it is recorded under, what becomes due, and the group selections.
#include <cctype>
#include <cstring>

#include <gtest/gtest.h>

#include "app/app.h"
#include "case_names.h"
#include "link/link.h"
#include "points/points.h"
#include "shell/shell.h"
#include "station.h"

using kztest::Bytes;
using kztest::Station;
using kztest::to_hex;
using standin::Direction;

namespace {

// Feeds one request frame at a time to a station and checks what protocol_rx alone leaves behind,
// before any reply is built. Dispatch runs a table of function codes and data lengths and compares
// log lines, the monitor record and the pending flags. Select checks how a group byte moves the
// selected node of one ring and leaves the other ring alone. The last test calls the description
// function directly on a prepared receive buffer.
const char *const kFormatError = "station,chanNo=3, kz_s,设备(7),报文格式错误";

// What the request leaves waiting: reply means bAppTxPending is set, confirmation means
// bYkConfPending, and none means both stay 0.
enum class Due { reply, confirmation, none };

struct DispatchCase {
  const char *what;
  uint8_t fc;
  Bytes data;
  uint8_t addr;
  const char *desc;  // null: rejected for its length
  Due due;
};

// Runs the receive step alone, as the pass does it (description emptied first), so that
// what became due is still visible.
class Dispatch : public ::testing::TestWithParam<DispatchCase> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(st.create());
    st.clear();
  }
  void receive(const Bytes &frame) {
    st.feed(frame);
    st.chan()->szDesc[0] = '\0';
    protocol_rx(st.h);
  }
  Station st;
};

TEST_P(Dispatch, ValidatesDescribesAndMarksDue) {
  const DispatchCase &dc = GetParam();
  kz_s_chan_t *c = st.chan();
  // No case uses 0x5A as its code or 0x66 as its address, so an accepted request must visibly
  // replace them and a rejected one must leave them.
  c->byFuncCode = 0x5A;  // left by an earlier request
  c->byAddr = 0x66;
  c->ycGroupNo = 9;
  c->ddGroupNo = 8;
  Bytes frame = kztest::request(dc.fc, dc.addr, dc.data);
  receive(frame);

  bool accepted = dc.desc != nullptr;
  int formatErrors = 0;
  // Adding the comparison result counts exact matches, so unrelated log lines do not disturb the
  // check.
  for (const std::string &l : st.logs()) formatErrors += l == kFormatError;
  EXPECT_EQ(formatErrors, accepted ? 0 : 1);

  auto records = st.monitor();
  // A rejected frame is monitored as well, with all its bytes but an empty description.
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].dir, Direction::rx);
  EXPECT_EQ(records[0].desc, accepted ? dc.desc : "");
  EXPECT_EQ(to_hex(records[0].frame), to_hex(frame));
  EXPECT_EQ(st.h->iCommOk, 1);  // the checksum was right either way

  EXPECT_EQ(c->byFuncCode, accepted ? dc.fc : 0x5A);
  EXPECT_EQ(c->byAddr, accepted ? dc.addr : 0x66);
  // Both flags are compared in each case, so a telecontrol request that also raised an ordinary
  // reply would fail.
  EXPECT_EQ(c->bAppTxPending, dc.due == Due::reply ? 1 : 0);
  EXPECT_EQ(c->bYkConfPending, dc.due == Due::confirmation ? 1 : 0);
  if (!accepted) {
    EXPECT_EQ(c->ycGroupNo, 9);
    EXPECT_EQ(c->ddGroupNo, 8);
    EXPECT_STREQ(c->szDesc, "");
  }
}

// Where a code fixes its length, neighbouring lengths are tried too: 0xA0 passes with six data
// bytes and is rejected with none or seven. 0xA1 and 0xA6 pass with surplus data. Codes without a
// name of their own are accepted and get a reply, not a format error.
const DispatchCase kDispatchCases[] = {
    {"time sync", 0xA0, Bytes(6, 0x11), 1, "对时", Due::reply},
    {"time sync without its date", 0xA0, {}, 1, nullptr, Due::none},
    {"time sync one byte long", 0xA0, Bytes(7, 0x11), 1, nullptr, Due::none},
    {"time measurement", 0xA1, {}, 1, "测时", Due::reply},
    {"time measurement with data", 0xA1, {1, 2, 3}, 0xFF, "测时", Due::reply},
    {"telemetry", 0xA2, {3}, 1, "遥测及变位遥信", Due::reply},
    {"telemetry without group", 0xA2, {}, 1, nullptr, Due::none},
    {"telemetry one byte long", 0xA2, {3, 0}, 1, nullptr, Due::none},
    {"all teleindication", 0xA3, {}, 0, "全遥信", Due::reply},
    {"all teleindication with data", 0xA3, {0}, 0, nullptr, Due::none},
    {"unnamed A4", 0xA4, {9}, 1, "不能识别的帧类型", Due::reply},
    {"energy", 0xA5, {2}, 1, "电度", Due::reply},
    {"energy without group", 0xA5, {}, 1, nullptr, Due::none},
    {"SOE", 0xA6, {}, 1, "SOE", Due::reply},
    {"SOE with data", 0xA6, {1, 2}, 1, "SOE", Due::reply},
    {"call settings", 0xA7, {}, 1, "召唤定值", Due::reply},
    {"setting preset", 0xA8, {1}, 1, "定值预置", Due::reply},
    {"setting preset cancel", 0xA9, {}, 1, "定值预置取消", Due::reply},
    {"set settings", 0xAA, {1, 2}, 1, "设置定值", Due::reply},
    {"telecontrol select", 0xAB, {1, 0xCC}, 1, "遥控预置", Due::confirmation},
    {"select without action", 0xAB, {1}, 1, nullptr, Due::none},
    {"telecontrol cancel", 0xAC, {1}, 1, "遥控预置取消", Due::confirmation},
    {"cancel one byte long", 0xAC, {1, 0xCC}, 1, nullptr, Due::none},
    {"telecontrol execute", 0xAD, {1}, 1, "遥控执行", Due::confirmation},
    {"execute one byte long", 0xAD, {1, 0xCC}, 1, nullptr, Due::none},
    {"unknown 42", 0x42, {}, 7, "不能识别的帧类型", Due::reply},
    {"unknown 00", 0x00, {5}, 0, "不能识别的帧类型", Due::reply},
    {"unknown 9F", 0x9F, {}, 1, "不能识别的帧类型", Due::reply},
    {"unknown AE", 0xAE, {1}, 1, "不能识别的帧类型", Due::reply},
    {"unknown FF", 0xFF, {}, 0xFF, "不能识别的帧类型", Due::reply},
};

INSTANTIATE_TEST_SUITE_P(Codes, Dispatch, ::testing::ValuesIn(kDispatchCases), kztest::CaseName());

struct SelectCase {
  const char *what;
  uint8_t fc;
  uint8_t group;
  int found;  // group number of the node selected, -1: none
};

// Holds no station, because the test must add its points before create, and the SetUp of Dispatch
// would already have called it.
class Select : public ::testing::TestWithParam<SelectCase> {};

// Telemetry groups 0, 3 and 255, energy groups 2 and 4; each request starts with the
// first group of both rings selected.
TEST_P(Select, SelectsTheRequestedGroupOrNone) {
  const SelectCase &sc = GetParam();
  Station st;
  st.yc(1, 0, 0);
  st.yc(2, 3, 0);
  st.yc(3, 255, 0);
  st.dd(4, 2, 0);
  st.dd(5, 4, 0);
  ASSERT_TRUE(st.create());
  kz_s_chan_t *c = st.chan();
  // Starting from real nodes makes a failed search visible: the pointer has to become null, not
  // merely stay as it was.
  c->pYcGroup = c->pYcGroupRing;
  c->pDdGroup = c->pDdGroupRing;
  st.feed(kztest::request(sc.fc, 1, {sc.group}));
  protocol_rx(st.h);

  bool yc = sc.fc == 0xA2;
  kz_s_group_t *selected = yc ? c->pYcGroup : c->pDdGroup;
  // The number is stored even when no node matches: a request for group 200 leaves ycGroupNo at
  // 200 and pYcGroup null.
  EXPECT_EQ(yc ? c->ycGroupNo : c->ddGroupNo, sc.group);
  if (sc.found < 0) {
    EXPECT_EQ(selected, nullptr);
  } else {
    ASSERT_NE(selected, nullptr);
    EXPECT_EQ(pts_group_no(selected), sc.found);
  }
  // The ring that was not asked for keeps its selection, so a telemetry request leaves pDdGroup on
  // its first node.
  EXPECT_EQ(yc ? c->pDdGroup : c->pYcGroup, yc ? c->pDdGroupRing : c->pYcGroupRing);
  EXPECT_EQ(c->bAppTxPending, 1);  // answered even without a group
}

INSTANTIATE_TEST_SUITE_P(Groups, Select,
                         ::testing::Values(SelectCase{"telemetry group held", 0xA2, 3, 3},
                                           // The group byte is unsigned: 0xFF is group 255, not -1.
                                           SelectCase{"telemetry group 255", 0xA2, 0xFF, 255},
                                           SelectCase{"telemetry group not held", 0xA2, 200, -1},
                                           SelectCase{"energy group held", 0xA5, 4, 4},
                                           SelectCase{"energy group not held", 0xA5, 3, -1}),
                         kztest::CaseName());

// No frame is received here; setting rxBuf[4] is enough, since the function code follows the two
// start bytes and the two length bytes.
TEST(SetProtocolDesc, WritesTheTextOfTheCodeAtOffsetFour) {
  Station st;
  ASSERT_TRUE(st.create());
  kz_s_chan_t *c = st.chan();
  char dst[32];
  // With the buffer full of 'x', the text compares equal only if the function writes its own
  // terminator.
  std::memset(dst, 'x', sizeof dst);
  c->rxBuf[4] = 0xAC;
  kz_s_set_protocol_desc(c, dst);
  EXPECT_EQ(standin::gbk_to_utf8(dst), "遥控预置取消");
  // A null destination has to be tolerated; returning without a crash is all this call checks.
  kz_s_set_protocol_desc(c, nullptr);
}

}  // namespace
