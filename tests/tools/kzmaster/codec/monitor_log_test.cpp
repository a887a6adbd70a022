// SPDX-License-Identifier: MIT
#include "codec/monitor_log.h"

#include <gtest/gtest.h>

namespace kzm {
namespace {

TEST(MonitorLog, ReadsTheHostsLines) {
  const auto rx = parse_monitor_line(
      "2026-03-05 14:07:09.250 chan=3 rx EB 90 05 00 A2 01 03 AB 00 | 遥测及变位遥信\r\n");
  ASSERT_TRUE(rx);
  EXPECT_EQ(rx->time, "2026-03-05 14:07:09.250");
  EXPECT_EQ(rx->channel, 3);
  EXPECT_EQ(rx->direction, Direction::request);
  EXPECT_EQ(rx->bytes, (Bytes{0xEB, 0x90, 0x05, 0x00, 0xA2, 0x01, 0x03, 0xAB, 0x00}));
  EXPECT_EQ(rx->description, "遥测及变位遥信");

  // A rejected request is recorded with an empty description.
  const auto tx = parse_monitor_line("2026-03-05 14:07:09.251 chan=0 tx EB 90 04 00 A3 01 A8 00 |");
  ASSERT_TRUE(tx);
  EXPECT_EQ(tx->direction, Direction::reply);
  EXPECT_EQ(tx->description, "");
}

TEST(MonitorLog, OtherLinesAreNotMonitorLines) {
  for (const char* line : {"EB 90 04 00 A3 01 A8 00", "listening on 127.0.0.1:20480",
                           "2026-03-05 14:07:09 chan=0 rx EB 90 | no milliseconds",
                           "2026-03-05 14:07:09.250 chan=0 up EB 90 | no direction"})
    EXPECT_FALSE(parse_monitor_line(line)) << line;
}

TEST(MonitorLog, ABrokenMonitorLineSaysWhatIsWrong) {
  const struct {
    const char* line;
    const char* error;  // empty: simply not a monitor line
  } cases[] = {
      {"2026-03-05 14:07:09.250 chan=99999999999 rx EB 90 | number too large",
       "channel number 99999999999 is out of range (0 to 2147483647)"},
      {"2026-03-05 14:07:09.250 chan= rx EB 90 |", "chan= without a channel number"},
      {"2026-03-05 14:07:09.250 chan=1 rx EB 9 |",
       "expected hex bytes, then '|' and the description"},
      {"2026-03-05 14:07:09.250 chan=1 up EB 90 |", "expected rx or tx after the channel"},
      // The time must be one a clock can show.
      {"2026-13-05 14:07:09.250 chan=1 rx EB 90 |",
       "time 2026-13-05 14:07:09.250: month 13 is out of range (1 to 12)"},
      {"2026-00-05 14:07:09.250 chan=1 rx EB 90 |",
       "time 2026-00-05 14:07:09.250: month 0 is out of range (1 to 12)"},
      {"2026-02-29 14:07:09.250 chan=1 rx EB 90 |",
       "time 2026-02-29 14:07:09.250: day 29 is out of range (1 to 28)"},
      {"2026-04-31 14:07:09.250 chan=1 rx EB 90 |",
       "time 2026-04-31 14:07:09.250: day 31 is out of range (1 to 30)"},
      {"2026-03-05 99:07:09.250 chan=1 rx EB 90 |",
       "time 2026-03-05 99:07:09.250: hour 99 is out of range (0 to 23)"},
      {"2026-03-05 14:60:09.250 chan=1 rx EB 90 |",
       "time 2026-03-05 14:60:09.250: minute 60 is out of range (0 to 59)"},
      {"2026-03-05 14:07:61.250 chan=1 rx EB 90 |",
       "time 2026-03-05 14:07:61.250: second 61 is out of range (0 to 60)"},
      // A log line of the host shares the time stamp, not the channel that follows it.
      {"2026-03-05 14:07:09.250 info    chan=1 link open: 127.0.0.1:4000", ""},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(parse_monitor_line(c.line, &error)) << c.line;
    EXPECT_EQ(error, c.error) << c.line;
  }
}

// The edges of the calendar and the clock pass: a leap day, a leap second, midnight.
TEST(MonitorLog, EveryTimeAClockCanShowIsTaken) {
  for (const char* time : {"2028-02-29 23:59:60.999", "2000-02-29 00:00:00.000",
                           "2026-12-31 23:59:59.999", "2026-01-01 00:00:00.000"}) {
    std::string error;
    EXPECT_TRUE(parse_monitor_line(std::string(time) + " chan=1 rx EB 90 |", &error)) << error;
  }
}

// The whole line is read in one pass: a line of 60 KB is no deeper than a short one.
TEST(MonitorLog, ALongLineIsReadWhole) {
  std::string line = "2026-03-05 14:07:09.250 chan=2147483647 tx";
  for (int i = 0; i < 7500; ++i) line += " EB 90";
  line += " | " + std::string(15000, 'x');
  const auto m = parse_monitor_line(line);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->channel, 2147483647);
  EXPECT_EQ(m->bytes.size(), 15000u);
  EXPECT_EQ(m->description.size(), 15000u);
}

}  // namespace
}  // namespace kzm
