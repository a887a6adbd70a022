// SPDX-License-Identifier: MIT
// All-teleindication reply: one status byte per group 0..193 from the cursor walk.
#include "case_names.h"
#include "reply_util.h"

namespace kztest {
namespace {

Bytes poll_allyx(Station &s) { return poll(s, request(0xA3, 1)); }

TEST(ReplyAllYx, EmptyRingSendsZerosForEveryGroup) {
  Station s;
  ASSERT_TRUE(s.create());
  EXPECT_EQ(to_hex(poll_allyx(s)), padded("C7 00 A3 01 00", 199));
}

TEST(ReplyAllYx, GroupsOutsideZeroTo193AreNotReported) {
  Station s;
  yx_point(s, 1, 0, 0, true);
  yx_point(s, 2, 193, 0, false);
  yx_point(s, 7, 193, 1, true);
  yx_point(s, 3, 194, 0, true);
  yx_point(s, 4, 250, 0, true);
  yx_point(s, 5, -1, 0, true);
  yx_point(s, 6, 300, 0, true);
  ASSERT_TRUE(s.create());
  Bytes expect = hex("C7 00 A3 01 00 01");
  expect.resize(199);
  expect[198] = 0x02;
  EXPECT_EQ(to_hex(poll_allyx(s)), to_hex(expect));
}

struct Point {
  int order;
  bool state;
  bool readable;
};

struct WalkCase {
  const char *name;
  std::vector<Point> points;  // of group 5
  uint8_t status;
};

class Walk : public ::testing::TestWithParam<WalkCase> {};

TEST_P(Walk, StatusByteFollowsTheCursor) {
  const WalkCase &c = GetParam();
  Station s;
  for (size_t i = 0; i < c.points.size(); ++i) {
    int appno = 100 + static_cast<int>(i);
    yx_point(s, appno, 5, c.points[i].order, c.points[i].state);
    s.host.set_yx(Station::kTask, appno, c.points[i].state, c.points[i].readable);
  }
  ASSERT_TRUE(s.create());
  Bytes expect = hex("C7 00 A3 01 00");
  expect.resize(199);
  expect[5 + 5] = c.status;
  EXPECT_EQ(to_hex(poll_allyx(s)), to_hex(expect));
}

constexpr bool T = true, F = false;

INSTANTIATE_TEST_SUITE_P(
    Reply, Walk,
    ::testing::Values(WalkCase{"eight_points",
                               {{0, F, T},
                                {1, T, T},
                                {2, F, T},
                                {3, F, T},
                                {4, F, T},
                                {5, F, T},
                                {6, F, T},
                                {7, T, T}},
                               0x82},
                      // the walk stops at eight positions
                      WalkCase{"ten_points",
                               {{0, T, T},
                                {1, F, T},
                                {2, T, T},
                                {3, F, T},
                                {4, T, T},
                                {5, F, T},
                                {6, T, T},
                                {7, F, T},
                                {8, T, T},
                                {9, T, T}},
                               0x55},
                      // three entries walk three positions: position 3 is beyond
                      WalkCase{"gap_of_three", {{0, T, T}, {2, T, T}, {3, T, T}}, 0x05},
                      WalkCase{"gap_of_four", {{0, T, T}, {2, T, T}, {3, T, T}, {4, T, T}}, 0x0D},
                      WalkCase{"high_positions", {{5, T, T}, {6, T, T}, {7, T, T}}, 0x00},
                      // a repeated position holds the cursor back
                      WalkCase{"repeat", {{0, T, T}, {0, T, T}, {1, T, T}}, 0x01},
                      // a negative position sorts first and stops every match
                      WalkCase{"negative", {{-1, T, T}, {0, T, T}, {1, T, T}}, 0x00},
                      // an unreadable state or a missing handle clears its bit, the walk goes on
                      WalkCase{"unreadable", {{0, T, T}, {1, T, F}, {2, T, T}}, 0x05}),
    CaseName());

TEST(ReplyAllYx, PointWithoutHandleLeavesItsBitClear) {
  Station s;
  yx_point(s, 1, 6, 0, true);
  yx_point(s, 2, 6, 1, true);
  yx_point(s, 3, 6, 2, true);
  s.host.remove_value(Station::kTask, standin::Family::yx, 2);
  ASSERT_TRUE(s.create());
  EXPECT_EQ(poll_allyx(s)[5 + 6], 0x05);
}

// The same group reported by both replies: the telemetry reply's position search finds
// position 3 where the walk of three steps does not.
TEST(ReplyAllYx, WalkAndPositionSearchDifferForAGroupWithAGap) {
  Station s;
  yx_point(s, 1, 5, 0, true);
  yx_point(s, 2, 5, 2, true);
  yx_point(s, 3, 5, 3, true);
  ASSERT_TRUE(s.create());
  EXPECT_EQ(poll_allyx(s)[5 + 5], 0x05);
  s.host.push_change(Station::kDevNo, yx_no(1));
  EXPECT_EQ(to_hex(tail(poll_yc(s, 0), 54)), "05 0D");
}

}  // namespace
}  // namespace kztest
