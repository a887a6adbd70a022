// SPDX-License-Identifier: MIT
#include "monitor_log.h"

#include <gtest/gtest.h>

namespace kzm {
namespace {

// rx and tx are named from the host's side, so what it receives is a request and what it sends a
// reply. Each result is asserted before it is dereferenced.
TEST(MonitorLog, ReadsTheHostsLines) {
  const auto rx = parse_monitor_line(
      "2026-03-05 14:07:09.250 chan=3 rx EB 90 05 00 A2 01 03 AB 00 | 遥测及变位遥信\r\n");
  ASSERT_TRUE(rx);
  EXPECT_EQ(rx->time, "2026-03-05 14:07:09.250");
  EXPECT_EQ(rx->channel, 3);
  EXPECT_EQ(rx->direction, Direction::request);
  EXPECT_EQ(rx->bytes, (Bytes{0xEB, 0x90, 0x05, 0x00, 0xA2, 0x01, 0x03, 0xAB, 0x00}));
  // The space after the bar and the closing CR LF are not part of the description.
  EXPECT_EQ(rx->description, "遥测及变位遥信");

  // A rejected request is recorded with an empty description.
  const auto tx = parse_monitor_line("2026-03-05 14:07:09.251 chan=0 tx EB 90 04 00 A3 01 A8 00 |");
  ASSERT_TRUE(tx);
  EXPECT_EQ(tx->direction, Direction::reply);
  EXPECT_EQ(tx->description, "");
}

TEST(MonitorLog, OtherLinesAreNotMonitorLines) {
  // A bare frame has no time, channel or direction, so it is refused too.
  for (const char* line : {"EB 90 04 00 A3 01 A8 00", "listening on 127.0.0.1:20480",
                           "2026-03-05 14:07:09 chan=0 rx EB 90 | no milliseconds",
                           "2026-03-05 14:07:09.250 chan=0 up EB 90 | no direction"})
    EXPECT_FALSE(parse_monitor_line(line)) << line;
}

}  // namespace
}  // namespace kzm
