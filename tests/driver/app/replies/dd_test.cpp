// SPDX-License-Identifier: MIT
// Energy counter reply: sixteen little-endian counters of the requested group.
#include "reply_util.h"

namespace kztest {
namespace {

// Polls the energy reply and compares all 70 bytes of it: six leading bytes ending in the group
// number, then sixteen counters of four bytes. Each test sets its points and values before create,
// and a point's order puts its counter at offset 6 + 4 * order.
Bytes poll_dd(Station &s, uint8_t addr, uint8_t group) {
  return poll(s, request(0xA5, addr, {group}));
}

TEST(ReplyDd, CountersGoOutLittleEndianByPosition) {
  Station s;
  s.dd(1, 2, 0);
  s.host.set_dd(Station::kTask, 1, 0x12345678u);
  ASSERT_TRUE(s.create());
  EXPECT_EQ(to_hex(poll_dd(s, 0x10, 2)), padded("46 00 A5 10 00 02 78 56 34 12", 70));
  EXPECT_TRUE(s.logs(Level::error).empty());
}

TEST(ReplyDd, PositionsWithoutAValidCounterAreZero) {
  Station s;
  s.dd(3, 2, 3);
  s.host.set_dd(Station::kTask, 3, 0xFFFFFFFFu);
  s.dd(5, 2, 5);
  s.host.set_dd(Station::kTask, 5, 55, 0);  // init flag 0
  s.dd(7, 2, 7);                            // no value on the host
  s.dd(9, 2, 9);
  s.host.set_dd(Station::kTask, 9, 0x0102);
  for (int order = 16; order < 20; ++order) {  // beyond the sixteen counters
    s.dd(order, 2, order);
    s.host.set_dd(Station::kTask, order, 0xAAAAAAAAu);
  }
  ASSERT_TRUE(s.create());
  Bytes expect = hex("46 00 A5 01 00 02");
  // resize fills with zeros, which is the expected content of every position not written below.
  expect.resize(70);
  // All ones at order 3 is an ordinary counter value and fills bytes 18 to 21.
  for (int i = 0; i < 4; ++i) expect[6 + 4 * 3 + i] = 0xFF;
  expect[6 + 4 * 9] = 0x02;
  expect[6 + 4 * 9 + 1] = 0x01;
  EXPECT_EQ(to_hex(poll_dd(s, 1, 2)), to_hex(expect));
}

TEST(ReplyDd, MissingGroupSendsZerosAndOneErrorLine) {
  Station s;
  s.dd(1, 2, 0);
  s.host.set_dd(Station::kTask, 1, 1);
  ASSERT_TRUE(s.create());
  // The requested number 0xFE is echoed and the frame keeps its full length although the group
  // does not exist.
  EXPECT_EQ(to_hex(poll_dd(s, 1, 0xFE)), padded("46 00 A5 01 00 FE", 70));
  EXPECT_EQ(s.logs(Level::error),
            std::vector<std::string>{"station,chanNo=3, kz_s,设备(7),组号不存在，上传0数据"});
}

}  // namespace
}  // namespace kztest
