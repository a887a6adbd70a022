// SPDX-License-Identifier: MIT
// Release of tables and rings, and a ring build cut short by a failed allocation.
// Watched through the allocation probe: every block the driver takes must come back
// exactly once. The probe counts allocation calls, so a refused one counts without
// handing out a block.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "case_names.h"
#include "points_support.h"

namespace {

using kzpoints::BareChan;
using kzpoints::Ring;
using kzpoints::walk_ring;
using kztest::Station;

class Release : public testing::TestWithParam<int> {
 protected:
  void SetUp() override { KZ_SKIP_WITHOUT_ALLOC_PROBE(); }
  // GetParam() groups in each of the yc, yx and dd families, one yk point.
  void configure(Station &st) {
    for (int g = 0; g < GetParam(); ++g) {
      st.yc(10 + g, g, 0);
      st.yx(20 + g, g, 0);
      st.yx(40 + g, g, 1);
      st.dd(30 + g, g, 0);
    }
    st.yk(1, 0, 0);
  }
};

TEST_P(Release, FreeReturnsEveryBlockOnce) {
  Station st;
  configure(st);
  BareChan bare(st);
  kz_s_chan_t *c = bare.chan;
  kztest::reset_driver_allocs();
  ASSERT_EQ(kz_s_initpoint(c), 1);
  ASSERT_EQ(kz_s_initgroup(c), 1);
  EXPECT_EQ(kztest::driver_allocs().live(), 4 + 3 * GetParam());

  kz_s_free(c);
  EXPECT_EQ(kztest::driver_allocs().live(), 0);
  EXPECT_EQ(kztest::driver_allocs().frees, kztest::driver_allocs().allocations);
  for (kz_s_group_t *head : {c->pYcGroupRing, c->pYxGroupRing, c->pDdGroupRing})
    EXPECT_EQ(head, nullptr);
  for (kz_s_point_t *table : {c->pYcPoints, c->pYxPoints, c->pYkPoints, c->pDdPoints})
    EXPECT_EQ(table, nullptr);
  EXPECT_EQ(c->ycPointNum + c->yxPointNum + c->ykPointNum + c->ddPointNum, 0);
  kz_s_free(c);  // a second release finds nothing left
  EXPECT_EQ(kztest::driver_allocs().live(), 0);
}

TEST_P(Release, CreateThenFreeLeavesNothing) {
  Station st;
  configure(st);
  kztest::reset_driver_allocs();
  ASSERT_TRUE(st.create());
  st.free();
  EXPECT_EQ(kztest::driver_allocs().live(), 0);
}

INSTANTIATE_TEST_SUITE_P(NodesPerRing, Release, testing::Values(1, 2, 3, 4), kztest::CaseName());

struct CutShort {
  const char *name;
  uint64_t failNode;  // node allocation that fails: 1-2 yc, 3 yx, 4-5 dd
  size_t yc, yx, dd;  // nodes left in each ring
  bool ycYxDone;      // the yc and yx rings were finished (closed, header lines written)
};

const CutShort kCutShort[] = {
    // The first node of the first ring: nothing attached.
    {"FirstYcNode", 1, 0, 0, 0, false},
    // The second yc node: an open yc ring of one node.
    {"SecondYcNode", 2, 1, 0, 0, false},
    // The first dd node, after yc and yx are complete.
    {"FirstDdNode", 4, 2, 1, 0, true},
    // The second dd node: the dd ring is left open with one node.
    {"SecondDdNode", 5, 2, 1, 1, true},
};

class RingBuildCutShort : public testing::TestWithParam<CutShort> {};

TEST_P(RingBuildCutShort, ErrorLineAndEverythingReleasedLater) {
  KZ_SKIP_WITHOUT_ALLOC_PROBE();
  const CutShort &cs = GetParam();
  Station st;
  st.yc(1, 0, 0);
  st.yc(2, 1, 0);
  st.yx(3, 0, 0);
  st.dd(4, 0, 0);
  st.dd(5, 1, 0);
  BareChan bare(st);
  kz_s_chan_t *c = bare.chan;
  kztest::reset_driver_allocs();
  ASSERT_EQ(kz_s_initpoint(c), 1);
  st.logs();
  kztest::fail_driver_alloc_at(cs.failNode);
  EXPECT_EQ(kz_s_initgroup(c), 0);

  std::vector<std::string> errors, headers;
  for (const standin::LogLine &l : st.host.take_logs()) {
    if (l.level == standin::Level::error) errors.push_back(l.text);
    if (l.text.find("分组信息") != std::string::npos) headers.push_back(l.text);
  }
  EXPECT_EQ(errors,
            std::vector<std::string>{"station,chanNo=3,kz_s,设备(7),分配pRetGroup内存失败"});
  EXPECT_EQ(headers.size(), cs.ycYxDone ? 2u : 0u);
  Ring yc = walk_ring(c->pYcGroupRing, c->pYcPoints);
  Ring yx = walk_ring(c->pYxGroupRing, c->pYxPoints);
  Ring dd = walk_ring(c->pDdGroupRing, c->pDdPoints);
  EXPECT_EQ(yc.nodes.size(), cs.yc);
  EXPECT_EQ(yx.nodes.size(), cs.yx);
  EXPECT_EQ(dd.nodes.size(), cs.dd);
  EXPECT_EQ(yc.closed, cs.ycYxDone);
  EXPECT_EQ(yx.closed, cs.ycYxDone);
  EXPECT_FALSE(dd.closed);

  kz_s_free(c);
  EXPECT_EQ(kztest::driver_allocs().live(), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, RingBuildCutShort, testing::ValuesIn(kCutShort),
                         kztest::CaseName());

// Creation whose last ring cannot be completed fails and leaves nothing allocated.
TEST(RingBuildCutShortAtCreation, CreateFailsCleanly) {
  KZ_SKIP_WITHOUT_ALLOC_PROBE();
  Station st;
  st.yc(1, 0, 0);
  st.yx(2, 0, 0);
  st.dd(3, 0, 0);
  st.dd(4, 1, 0);
  kztest::reset_driver_allocs();
  ASSERT_TRUE(st.create());
  uint64_t all = kztest::driver_allocs().allocations;  // the last one is the second dd node
  st.free();
  st.logs();

  kztest::reset_driver_allocs();
  kztest::fail_driver_alloc_at(all);
  EXPECT_FALSE(st.create());
  EXPECT_EQ(st.logs(standin::Level::error),
            std::vector<std::string>{"station,chanNo=3,kz_s,设备(7),分配pRetGroup内存失败"});
  EXPECT_EQ(kztest::driver_allocs().live(), 0);
}

}  // namespace
