// SPDX-License-Identifier: MIT
// The change and SOE queues across polls: each reply reads only its own queue, what a
// reply leaves queued survives to the next one, and nothing is lost or sent twice.
#include <map>

#include "reply_util.h"

namespace kztest {
namespace {

// The group records of a telemetry reply.
std::vector<int> changed_groups(const Bytes &app) {
  std::vector<int> out;
  for (size_t i = 54; i + 1 < app.size(); i += 2) out.push_back(app[i]);
  return out;
}

// The milliseconds of the entries of an SOE reply, which identify the events here.
std::vector<int> soe_ms(const Bytes &app) {
  std::vector<int> out;
  for (size_t i = 5; i + 20 <= app.size(); i += 20) out.push_back(app[i + 6] | (app[i + 7] << 8));
  return out;
}

TEST(ReplyQueues, TelemetryAndSoePollsInterleave) {
  Station s;
  for (int g = 0; g < 4; ++g) yx_point(s, g, g, 0, true);
  ASSERT_TRUE(s.create());
  for (int i = 0; i < 15; ++i) s.host.push_soe(Station::kDevNo, yx_no(i % 4), true, at_ms(i));
  s.host.push_change(Station::kDevNo, yx_no(2));
  s.host.push_change(Station::kDevNo, yx_no(0));

  Bytes yc = poll_yc(s, 0);
  EXPECT_EQ(yc[4], 1);
  EXPECT_EQ(changed_groups(yc), (std::vector<int>{2, 0}));

  Bytes soe = poll_soe(s);
  EXPECT_EQ(soe[4], 1);
  EXPECT_EQ(soe_ms(soe), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));

  s.host.push_change(Station::kDevNo, yx_no(3));
  s.host.push_soe(Station::kDevNo, yx_no(1), false, at_ms(15));
  yc = poll_yc(s, 0);
  EXPECT_EQ(yc[4], 1);
  EXPECT_EQ(changed_groups(yc), std::vector<int>{3});

  soe = poll_soe(s);
  EXPECT_EQ(soe[4], 0);
  EXPECT_EQ(soe_ms(soe), (std::vector<int>{12, 13, 14, 15}));

  yc = poll_yc(s, 0);
  EXPECT_EQ(yc[4], 0);
  EXPECT_TRUE(changed_groups(yc).empty());
}

// Changes in 200 groups and 100 events reach the master whole through repeated polls,
// every frame within 255 bytes (app_part checks each).
TEST(ReplyQueues, EveryChangedGroupAndEveryEventArrives) {
  Station s;
  for (int g = 0; g < 200; ++g) yx_point(s, g, g, g % 8, true);
  ASSERT_TRUE(s.create());
  for (int g = 199; g >= 0; --g) s.host.push_change(Station::kDevNo, yx_no(g));
  for (int i = 0; i < 100; ++i)
    s.host.push_soe(Station::kDevNo, yx_no(i * 2), i % 2 == 0, at_ms(i));

  std::map<int, int> groups;  // group -> times reported
  std::vector<int> order;
  std::vector<int> events;
  for (int round = 0; round < 12; ++round) {
    Bytes yc = poll_yc(s, 0);
    for (int g : changed_groups(yc)) {
      ++groups[g];
      order.push_back(g);
    }
    Bytes soe = poll_soe(s);
    for (int ms : soe_ms(soe)) events.push_back(ms);
    if (soe[4] == 0 && yc.size() == 54) break;
  }
  ASSERT_EQ(groups.size(), 200u);
  for (auto [g, times] : groups) EXPECT_EQ(times, 1) << "group " << g;
  for (size_t k = 0; k < order.size(); ++k) EXPECT_EQ(order[k], 199 - static_cast<int>(k));
  ASSERT_EQ(events.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(events[static_cast<size_t>(i)], i);
}

}  // namespace
}  // namespace kztest
