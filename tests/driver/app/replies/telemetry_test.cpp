// SPDX-License-Identifier: MIT
// Telemetry and changed-teleindication reply: 12-bit packing of the group's values,
// the missing group, the position search, and the block of changed groups.
#include <cmath>
#include <cstring>
#include <limits>

#include "app/yc_value.h"
#include "case_names.h"
#include "reply_util.h"

namespace kztest {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr const char *kGroupMissing = "station,chanNo=3, kz_s,设备(7),组号不存在，上传0数据";

struct PackCase {
  const char *name;
  std::vector<float> values;  // positions 0, 1, 2, ... of group 3
  const char *triplets;       // start of the telemetry block; the rest is zero
};

class Packing : public ::testing::TestWithParam<PackCase> {};

TEST_P(Packing, ValuesPackIntoTriplets) {
  const PackCase &c = GetParam();
  Station s;
  for (size_t i = 0; i < c.values.size(); ++i) {
    s.yc(100 + static_cast<int>(i), 3, static_cast<int>(i));
    s.host.set_yc(Station::kTask, 100 + static_cast<int>(i), c.values[i]);
  }
  ASSERT_TRUE(s.create());
  Bytes app = poll_yc(s, 3);
  EXPECT_EQ(to_hex(app), padded(std::string("36 00 A2 01 00 03 ") + c.triplets, 54));
  EXPECT_TRUE(s.logs(Level::error).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Reply, Packing,
    ::testing::Values(
        // truncation, -1 unclamped as 0xFFF, the largest 12-bit value
        PackCase{"basic", {100.7f, -1.2f, 4095.0f}, "64 F0 FF FF 0F 00"},
        // 5000 keeps its low 12 bits, truncation toward zero on both signs, 4096 wraps to 0
        PackCase{"wrapping",
                 {5000.0f, 2.99f, -2.99f, -2048.0f, 2047.9f, 4096.0f},
                 "88 03 02 FE 8F 00 FF 07 00"},
        // above the 32-bit range saturates to INT32_MAX (0xFFF), below to INT32_MIN (0)
        PackCase{"saturation",
                 {1e10f, -1e10f, 2147483648.0f, -kInf, kInf, kNaN},
                 "FF 0F 00 FF 0F 00 FF 0F 00"},
        // -2^31 is in range; the largest float below 2^31 converts without saturating
        PackCase{"range_edges", {-2147483648.0f, 2147483520.0f}, "00 F0 80"}),
    CaseName());

// The fast conversion of a value gives the plain one's field for every float: the
// limits and their neighbours, NaNs, and bit patterns drawn across the whole range.
TEST(ReplyYc, FastFieldConversionAgreesWithThePlainOneForEveryKindOfValue) {
  std::vector<uint32_t> bits = {0x00000000u, 0x80000000u, 0x4F000000u, 0x4EFFFFFFu, 0xCF000000u,
                                0xCF000001u, 0xCEFFFFFFu, 0x7F800000u, 0xFF800000u, 0x7FC00000u,
                                0xFFC00000u, 0x7F800001u, 0x00000001u, 0x3F7FFFFFu};
  uint32_t x = 12345u;
  for (int i = 0; i < 200000; ++i) {
    x = x * 1664525u + 1013904223u;
    bits.push_back(x);
  }
  for (uint32_t b : bits) {
    float f = 0.0f;
    std::memcpy(&f, &b, sizeof f);
    ASSERT_EQ(app_yc_low12(f), app_yc_low12_portable(f)) << std::hex << b;
  }
}

TEST(ReplyYc, UnusableValuesSendZeroWithoutDisturbingOddNeighbours) {
  Station s;
  for (int i = 0; i < 6; ++i) s.yc(10 + i, 3, i);
  s.host.set_yc(Station::kTask, 10, 4095.0f, 0);  // position 0: init flag 0
  s.host.set_yc(Station::kTask, 11, 2748.0f);     // 0xABC
  // position 2: configured, but the host has no value for it
  s.host.set_yc(Station::kTask, 13, 291.0f);   // 0x123
  s.host.set_yc(Station::kTask, 14, 1110.0f);  // 0x456
  s.host.set_yc(Station::kTask, 15, 7.0f, 2);  // position 5: init flag other than 1
  ASSERT_TRUE(s.create());
  EXPECT_EQ(to_hex(tail(poll_yc(s, 3), 6)), padded("00 A0 BC 00 10 23 56 04 00", 48));
}

TEST(ReplyYc, MissingGroupSendsZerosAndStillCarriesChanges) {
  Station s;
  s.yc(10, 3, 0);
  s.host.set_yc(Station::kTask, 10, 5.0f);
  yx_point(s, 1, 4, 0, true);
  ASSERT_TRUE(s.create());
  s.host.push_change(Station::kDevNo, yx_no(1));
  Bytes app = poll_yc(s, 200);
  Bytes expect = hex("38 00 A2 01 00 C8");
  expect.resize(54);
  expect.push_back(0x04);
  expect.push_back(0x01);
  EXPECT_EQ(to_hex(app), to_hex(expect));
  EXPECT_EQ(s.logs(Level::error), std::vector<std::string>{kGroupMissing});

  EXPECT_EQ(to_hex(poll_yc(s, 3)), padded("36 00 A2 01 00 03 05", 54));  // the selection moved on
  EXPECT_TRUE(s.logs(Level::error).empty());
}

struct ShapeCase {
  const char *name;
  int points;  // positions 0 .. points - 1 of group 3, value position + 1
  int sent;    // positions that reach the reply
};

class GroupShape : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(GroupShape, PositionsBeyondTheSearchAreNotSent) {
  const ShapeCase &c = GetParam();
  Station s;
  for (int i = 0; i < c.points; ++i) {
    s.yc(i, 3, i);
    s.host.set_yc(Station::kTask, i, static_cast<float>(i + 1));
  }
  ASSERT_TRUE(s.create());
  Bytes block = tail(poll_yc(s, 3), 6);
  ASSERT_EQ(block.size(), 48u);
  for (int i = 0; i < 32; ++i) {
    const uint8_t *t = &block[static_cast<size_t>(3 * (i / 2))];
    int low = i % 2 == 0 ? t[0] : t[2];
    EXPECT_EQ(low, i < c.sent ? i + 1 : 0) << "position " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Reply, GroupShape,
                         ::testing::Values(
                             // larger than the block: positions 32..39 are left out
                             ShapeCase{"forty", 40, 32},
                             // the entry count is read as 8 bits: 260 entries search only 4
                             ShapeCase{"count_mod_256", 260, 4}),
                         CaseName());

// Teleindication groups 4 and 2 and points that yield no group record.
struct ChgStation : Station {
  ChgStation() {
    yx_point(*this, 40, 4, 0, true);  // state set but unreadable: its bit stays 0
    yx_point(*this, 41, 4, 1, true);
    yx_point(*this, 46, 4, 6, true);
    yx_point(*this, 49, 4, 9, true);
    yx_point(*this, 20, 2, 0, true);  // group 2 has a gap: the search still finds 3
    yx_point(*this, 23, 2, 3, true);
    yx_point(*this, 90, 300, 0, true);  // group beyond the byte
    yx_point(*this, 91, -1, 0, true);   // no group
    host.set_yx(kTask, 40, true, false);
    host.map_yx_no(kTask, 9999, 777);  // a point the driver's table does not hold
  }
};

struct ChgCase {
  const char *name;
  std::vector<int> changes;  // yx numbers in queue order
  const char *block;         // changed-teleindication block
};

class ChangedBlock : public ::testing::TestWithParam<ChgCase> {};

TEST_P(ChangedBlock, GroupsFollowTheQueueAndAreConsumed) {
  const ChgCase &c = GetParam();
  ChgStation s;
  ASSERT_TRUE(s.create());
  for (int no : c.changes) s.host.push_change(Station::kDevNo, no);
  Bytes app = poll_yc(s, 9);
  EXPECT_EQ(to_hex(tail(app, 54)), c.block);
  EXPECT_EQ(app.size(), 54 + hex(c.block).size());
  EXPECT_EQ(app[0], app.size());
  EXPECT_EQ(s.logs(Level::error), std::vector<std::string>{kGroupMissing});  // group 9 only
  EXPECT_EQ(poll_yc(s, 9).size(), 54u) << "every fetched change is consumed";
}

INSTANTIATE_TEST_SUITE_P(
    Reply, ChangedBlock,
    ::testing::Values(
        // group 4 first as its first change stands first, each group once
        ChgCase{"queue_order_once", {yx_no(41), yx_no(46), yx_no(20), yx_no(40)}, "04 42 02 09"},
        // changes that map to no table entry, no group or a group beyond 255 give nothing
        ChgCase{"unknown_points", {9999, yx_no(91), yx_no(90), yx_no(23)}, "02 09"},
        // a first change above position 7 mutes its group for the whole reply
        ChgCase{"first_change_above_7", {yx_no(49), yx_no(41), yx_no(20)}, "02 09"},
        ChgCase{"nothing_waiting", {}, ""}),
    CaseName());

TEST(ReplyYc, StopsFetchingAtNinetyEightGroups) {
  Station s;
  for (int g = 0; g < 170; ++g) yx_point(s, g, g, 0, g % 2 == 0);
  ASSERT_TRUE(s.create());
  for (int g = 0; g < 98; ++g) s.host.push_change(Station::kDevNo, yx_no(g));
  s.host.push_change(Station::kDevNo, yx_no(0));  // 99th record: stays queued, not skipped
  for (int g = 150; g < 170; ++g) s.host.push_change(Station::kDevNo, yx_no(g));

  Bytes first = poll_yc(s, 1);
  ASSERT_EQ(first.size(), 250u);
  for (int g = 0; g < 98; ++g) {
    EXPECT_EQ(first[54 + 2 * g], g);
    EXPECT_EQ(first[55 + 2 * g], g % 2 == 0 ? 1 : 0);
  }
  Bytes second = poll_yc(s, 1);
  ASSERT_EQ(second.size(), 54u + 2 * 21);
  EXPECT_EQ(second[54], 0);
  EXPECT_EQ(second[55], 1);
  for (int g = 150; g < 170; ++g) EXPECT_EQ(second[56 + 2 * (g - 150)], g);
  EXPECT_EQ(poll_yc(s, 1).size(), 54u);
}

}  // namespace
}  // namespace kztest
