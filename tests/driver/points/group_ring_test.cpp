// SPDX-License-Identifier: MIT
// The yc, yx and dd group rings: their shape, their report lines and the lookups.
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "case_names.h"
#include "points_support.h"

namespace {

using kzpoints::gap;
using kzpoints::lines_with;
using kzpoints::Ring;
using kzpoints::RingNode;
using kzpoints::walk_ring;
using kztest::Station;
using standin::Family;

std::string node_line(int group, int points) {
  return "station,chanNo=3,kz_s,设备(7)：" + gap(13) + std::to_string(group) + gap(8) +
         std::to_string(points);
}

std::string ring_header(const char *word) {
  return std::string("station,chanNo=3,kz_s,设备(7),") + word + "分组信息：iGroupNo iPointNum";
}

// The ring lines come last at creation: everything from the first ring header on.
std::vector<std::string> ring_section(const std::vector<std::string> &debug) {
  for (size_t i = 0; i < debug.size(); ++i) {
    if (debug[i].find("分组信息") != std::string::npos)
      return {debug.begin() + static_cast<long>(i), debug.end()};
  }
  return {};
}

struct RingFamily {
  const char *name;
  Family family;
  kz_s_group_t *kz_s_chan_t::*head;
  kz_s_point_t *kz_s_chan_t::*table;
  const char *word;
};

const RingFamily kRingFamilies[] = {
    {"yc", Family::yc, &kz_s_chan_t::pYcGroupRing, &kz_s_chan_t::pYcPoints, "遥测"},
    {"yx", Family::yx, &kz_s_chan_t::pYxGroupRing, &kz_s_chan_t::pYxPoints, "遥信"},
    {"dd", Family::dd, &kz_s_chan_t::pDdGroupRing, &kz_s_chan_t::pDdPoints, "电度"},
};

struct Shape {
  const char *name;
  std::vector<std::pair<int, int>> points;  // (group, order) in the host's order
  std::vector<RingNode> nodes;              // group, iPointNum, index of pFirst
};

const Shape kShapes[] = {
    // One node per group, ascending, each counting its entries.
    {"ThreeGroups",
     {{5, 0}, {0, 2}, {1, 1}, {0, 0}, {1, 0}, {0, 1}},
     {{0, 3, 0}, {1, 2, 3}, {5, 1, 5}}},
    // Entries of no group (-1) get no node.
    {"NoGroupEntriesSkipped", {{2, 0}, {-1, 0}, {0, 0}, {-1, 1}, {2, 1}}, {{0, 1, 2}, {2, 2, 3}}},
    // Only entries of no group: an empty ring.
    {"OnlyNoGroup", {{-1, 0}, {-1, 1}}, {}},
    // Group numbers below -1 are groups like any other, ahead of the no-group entries.
    {"GroupsBelowMinusOne", {{4, 0}, {-3, 1}, {-1, 0}, {-3, 0}}, {{-3, 2, 0}, {4, 1, 3}}},
    // A ring of one node leads back to itself.
    {"OneGroup", {{7, 3}, {7, 1}, {7, 2}, {7, 0}}, {{7, 4, 0}}},
};

class RingShape : public testing::TestWithParam<std::tuple<Shape, RingFamily>> {};

TEST_P(RingShape, NodesAndLines) {
  const auto &[shape, f] = GetParam();
  Station st;
  int appno = 100;
  for (const auto &[group, order] : shape.points)
    st.host.add_point(Station::kTask, f.family, appno++, group, order);
  ASSERT_TRUE(st.create());

  kz_s_chan_t *c = st.chan();
  Ring ring = walk_ring(c->*f.head, c->*f.table);
  EXPECT_EQ(ring.nodes, shape.nodes);
  EXPECT_EQ(ring.closed, !shape.nodes.empty());
  // Header lines for all three rings; node lines only for this one.
  std::vector<std::string> expected;
  for (const RingFamily &r : kRingFamilies) {
    expected.push_back(ring_header(r.word));
    if (r.family != f.family) continue;
    for (const RingNode &n : shape.nodes) expected.push_back(node_line(n.group, n.points));
  }
  EXPECT_EQ(ring_section(st.logs(standin::Level::debug)), expected);
}

INSTANTIATE_TEST_SUITE_P(Shapes, RingShape,
                         testing::Combine(testing::ValuesIn(kShapes),
                                          testing::ValuesIn(kRingFamilies)),
                         kztest::CaseName());

// Each ring is built over its own table, and an empty ring leaves its neighbours closed.
TEST(GroupRings, EachOverItsOwnTableAroundEmptyNeighbours) {
  Station st;
  st.yc(1, 0, 0);
  st.yc(2, 1, 0);
  st.yk(3, 4, 0);  // the yk table gets no ring
  st.dd(4, 2, 0);
  st.dd(5, 2, 1);
  ASSERT_TRUE(st.create());
  kz_s_chan_t *c = st.chan();
  Ring yc = walk_ring(c->pYcGroupRing, c->pYcPoints);
  Ring dd = walk_ring(c->pDdGroupRing, c->pDdPoints);
  EXPECT_TRUE(yc.closed);
  EXPECT_EQ(yc.nodes, (std::vector<RingNode>{{0, 1, 0}, {1, 1, 1}}));
  EXPECT_EQ(c->pYxGroupRing, nullptr);
  EXPECT_TRUE(dd.closed);
  EXPECT_EQ(dd.nodes, (std::vector<RingNode>{{2, 2, 0}}));
  EXPECT_EQ(c->pYcGroup, nullptr);
  EXPECT_EQ(c->pDdGroup, nullptr);
}

// A hand-made ring of three nodes of groups 1, 2 and 1, which a build never makes: which
// node of group 1 a search finds tells where it began.
struct TwinRing {
  kz_s_point_t points[3] = {{1, 1, 0}, {2, 2, 0}, {3, 1, 0}};
  kz_s_group_t nodes[3];
  TwinRing() {
    for (int i = 0; i < 3; ++i) nodes[i] = {&points[i], 1, &nodes[(i + 1) % 3]};
  }
  TwinRing(const TwinRing &) = delete;
  TwinRing &operator=(const TwinRing &) = delete;
};

// The selecting lookups of telemetry and energy groups.
struct Selector {
  const char *name;
  Family family;
  int (*find)(kz_s_chan_t *, int16_t);
  kz_s_group_t *kz_s_chan_t::*selection;
  kz_s_group_t *kz_s_chan_t::*head;
};

const Selector kSelectors[] = {
    {"yc", Family::yc, kz_s_find_ycGroupPtr_by_ycGroupNo, &kz_s_chan_t::pYcGroup,
     &kz_s_chan_t::pYcGroupRing},
    {"dd", Family::dd, kz_s_find_ddGroupPtr_by_ddGroupNo, &kz_s_chan_t::pDdGroup,
     &kz_s_chan_t::pDdGroupRing},
};

class GroupSelect : public testing::TestWithParam<Selector> {
 protected:
  // Groups 0 (three entries), 1 (two) and 5 (one).
  static bool build(Station &st) {
    for (int group : {0, 0, 0, 1, 1, 5})
      st.host.add_point(Station::kTask, GetParam().family, 10 + group, group, 0);
    return st.create();
  }
  kz_s_group_t *node(kz_s_chan_t *c, int index) {
    kz_s_group_t *n = c->*GetParam().head;
    for (int i = 0; i < index; ++i) n = n->pNext;
    return n;
  }
};

TEST_P(GroupSelect, FoundGroupBecomesSelection) {
  const Selector &s = GetParam();
  Station st;
  ASSERT_TRUE(build(st));
  kz_s_chan_t *c = st.chan();
  EXPECT_EQ(s.find(c, 1), 1);
  EXPECT_EQ(c->*s.selection, node(c, 1));
  EXPECT_EQ(s.find(c, 5), 1);
  EXPECT_EQ(c->*s.selection, node(c, 2));
  // From the last node round to the head.
  EXPECT_EQ(s.find(c, 0), 1);
  EXPECT_EQ(c->*s.selection, node(c, 0));
  EXPECT_EQ(s.find(c, 0), 1);
  EXPECT_EQ(c->*s.selection, node(c, 0));
}

TEST_P(GroupSelect, MissingGroupLeavesSelection) {
  const Selector &s = GetParam();
  Station st;
  ASSERT_TRUE(build(st));
  kz_s_chan_t *c = st.chan();
  EXPECT_EQ(s.find(c, 7), 0);  // with no selection
  EXPECT_EQ(c->*s.selection, nullptr);
  ASSERT_EQ(s.find(c, 1), 1);
  EXPECT_EQ(s.find(c, 7), 0);
  EXPECT_EQ(s.find(c, -1), 0);  // entries of no group are no group
  EXPECT_EQ(c->*s.selection, node(c, 1));
  EXPECT_EQ(s.find(nullptr, 1), 0);
}

TEST_P(GroupSelect, EmptyAndOneNodeRings) {
  const Selector &s = GetParam();
  {
    Station st;
    ASSERT_TRUE(st.create());
    EXPECT_EQ(s.find(st.chan(), 0), 0);
    EXPECT_EQ(st.chan()->*s.selection, nullptr);
  }
  {
    Station st;
    st.host.add_point(Station::kTask, s.family, 1, 3, 0);
    ASSERT_TRUE(st.create());
    EXPECT_EQ(s.find(st.chan(), 4), 0);
    EXPECT_EQ(s.find(st.chan(), 3), 1);
    EXPECT_EQ(st.chan()->*s.selection, st.chan()->*s.head);
  }
}

// The search begins at the current selection, not at the head.
TEST_P(GroupSelect, SearchStartsAtSelection) {
  const Selector &s = GetParam();
  TwinRing ring;
  kz_s_chan_t c{};
  c.*s.head = &ring.nodes[0];
  EXPECT_EQ(s.find(&c, 1), 1);
  EXPECT_EQ(c.*s.selection, &ring.nodes[0]);
  c.*s.selection = &ring.nodes[1];
  EXPECT_EQ(s.find(&c, 1), 1);
  EXPECT_EQ(c.*s.selection, &ring.nodes[2]);
}

INSTANTIATE_TEST_SUITE_P(Rings, GroupSelect, testing::ValuesIn(kSelectors), kztest::CaseName());

// The yx lookups search from the head, by group number, and select nothing.
TEST(YxGroupLookup, ByGroupNumberFromHead) {
  using Finder = kz_s_group_t *(*)(kz_s_chan_t *, int16_t);
  for (Finder find : {kz_s_find_yxGroupPtr_by_yxGroupNo, kz_s_find_yxPoint_by_yxAppNo}) {
    Station st;
    st.yx(100, 5, 0);
    st.yx(101, 0, 0);
    st.yx(102, 1, 0);
    ASSERT_TRUE(st.create());
    kz_s_chan_t *c = st.chan();
    EXPECT_EQ(find(c, 0), c->pYxGroupRing);
    kz_s_group_t *five = find(c, 5);
    ASSERT_NE(five, nullptr);
    EXPECT_EQ(pts_group_no(five), 5);
    EXPECT_EQ(five->pNext, c->pYxGroupRing);
    EXPECT_EQ(find(c, 100), nullptr);  // an application number is not a group number
    EXPECT_EQ(find(c, 7), nullptr);
    EXPECT_EQ(find(nullptr, 0), nullptr);
    EXPECT_EQ(c->pYcGroup, nullptr);
    EXPECT_EQ(c->pDdGroup, nullptr);
  }

  TwinRing ring;
  kz_s_chan_t c{};
  c.pYxGroupRing = &ring.nodes[1];
  EXPECT_EQ(kz_s_find_yxGroupPtr_by_yxGroupNo(&c, 1), &ring.nodes[2]);
  c.pYxGroupRing = &ring.nodes[0];
  EXPECT_EQ(kz_s_find_yxGroupPtr_by_yxGroupNo(&c, 1), &ring.nodes[0]);
  c.pYxGroupRing = nullptr;
  EXPECT_EQ(kz_s_find_yxGroupPtr_by_yxGroupNo(&c, 1), nullptr);
}

}  // namespace
