// SPDX-License-Identifier: MIT
// SOE reply: 20-byte entries in queue order, the cap of twelve entries and the flag.
#include "case_names.h"
#include "reply_util.h"

namespace kztest {
namespace {

// Points of group 4 and points that yield no entry.
struct SoeStation : Station {
  SoeStation() {
    yx_point(*this, 46, 4, 6, false);
    yx_point(*this, 41, 4, 1, false);
    yx_point(*this, 49, 4, 9, false);   // above position 7
    yx_point(*this, 48, 4, -1, false);  // negative: not above 7
    yx_point(*this, 91, -1, 0, false);  // no group node
    host.map_yx_no(kTask, 9999, 777);   // a point the driver's table does not hold
  }
  void event(int yxNo, bool state, int ms) { host.push_soe(kDevNo, yxNo, state, at_ms(ms)); }
};

TEST(ReplySoe, NothingWaiting) {
  SoeStation s;
  ASSERT_TRUE(s.create());
  EXPECT_EQ(s.exchange(request(0xA6, 1)), std::vector<std::string>{"EB 90 05 00 A6 01 00 AC 00"});
}

TEST(ReplySoe, OneEventFrame) {
  SoeStation s;
  ASSERT_TRUE(s.create());
  s.event(yx_no(46), true, 250);
  // The flag says 0 although the record waited when the pass began.
  EXPECT_EQ(s.exchange(request(0xA6, 1)),
            std::vector<std::string>{"EB 90 19 00 A6 01 00 1A 03 05 0E 07 09 FA 00 04 06 01 "
                                     "00 00 00 00 00 00 00 00 00 05 02"});
}

struct Event {
  int yxNo;
  bool state;
  int ms;
};

struct SoeCase {
  const char *name;
  std::vector<Event> events;
  std::vector<const char *> entries;  // bytes 6 to 10 of each entry sent
};

class Entries : public ::testing::TestWithParam<SoeCase> {};

TEST_P(Entries, EveryEventIsConsumedInQueueOrder) {
  const SoeCase &c = GetParam();
  SoeStation s;
  ASSERT_TRUE(s.create());
  for (const Event &e : c.events) s.event(e.yxNo, e.state, e.ms);
  Bytes app = poll_soe(s);
  ASSERT_EQ(app.size(), 5 + 20 * c.entries.size());
  EXPECT_EQ(to_hex(Bytes(app.begin(), app.begin() + 5)),
            to_hex({static_cast<uint8_t>(app.size()), 0x00, 0xA6, 0x01, 0x00}));
  for (size_t r = 0; r < c.entries.size(); ++r) {
    Bytes expect = hex("1A 03 05 0E 07 09");
    Bytes rest = hex(c.entries[r]);
    expect.insert(expect.end(), rest.begin(), rest.end());
    expect.resize(20);
    const uint8_t *e = &app[5 + 20 * r];
    EXPECT_EQ(to_hex(e, 20), to_hex(expect)) << "entry " << r;
  }
  EXPECT_EQ(poll_soe(s).size(), 5u) << "every fetched record is consumed";
}

INSTANTIATE_TEST_SUITE_P(
    Reply, Entries,
    ::testing::Values(
        SoeCase{"millisecond_999", {{yx_no(41), false, 999}}, {"E7 03 04 01 00"}},
        // an unknown point, a position above 7 and a point without a group give nothing
        SoeCase{"passed_over",
                {{9999, true, 1}, {yx_no(49), true, 2}, {yx_no(91), true, 3}, {yx_no(41), true, 4}},
                {"04 00 04 01 01"}},
        // every event of the same point is kept
        SoeCase{"same_point_twice",
                {{yx_no(46), true, 10}, {yx_no(46), false, 300}},
                {"0A 00 04 06 01", "2C 01 04 06 00"}},
        // the position byte is the low byte of a negative position
        SoeCase{"negative_position", {{yx_no(48), true, 0}}, {"00 00 04 FF 01"}}),
    CaseName());

TEST(ReplySoe, TwelveEntriesAndTheFlagTellsTheRestWaits) {
  SoeStation s;
  ASSERT_TRUE(s.create());
  for (int i = 0; i < 12; ++i) s.event(yx_no(41), true, i);
  s.event(9999, true, 12);  // the 13th record stays queued although it gives no entry
  s.event(yx_no(46), true, 13);

  Bytes first = poll_soe(s);
  ASSERT_EQ(first.size(), 245u);
  EXPECT_EQ(first[4], 1);
  for (int r = 0; r < 12; ++r) EXPECT_EQ(first[5 + 20 * r + 6], r);

  // Other replies carry the flag while records wait.
  EXPECT_EQ(poll(s, request(0xA3, 1))[4], 1);

  Bytes second = poll_soe(s);
  ASSERT_EQ(second.size(), 25u);
  EXPECT_EQ(second[4], 0);
  EXPECT_EQ(second[5 + 6], 13);
  EXPECT_EQ(poll(s, request(0xA3, 1))[4], 0);
}

}  // namespace
}  // namespace kztest
