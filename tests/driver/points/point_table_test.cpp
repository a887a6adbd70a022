// SPDX-License-Identifier: MIT
// The four point tables: what gets an entry, narrowing, sort order, the report lines
// and the lookup by application number.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "case_names.h"
#include "points_support.h"

namespace {

using kzpoints::BareChan;
using kzpoints::entries;
using kzpoints::Entry;
using kzpoints::gap;
using kzpoints::lines_with;
using kztest::Station;
using standin::Family;

struct FamilyCase {
  const char *name;
  Family family;
  kz_s_point_t *kz_s_chan_t::*table;
  int32_t kz_s_chan_t::*length;
  const char *word;  // the family's word in its lines
  int headerGap;     // blanks after int16PtNo in the header line
  int entryGap;      // blanks after the first number of an entry line
};

const FamilyCase kFamilyCases[] = {
    {"yc", Family::yc, &kz_s_chan_t::pYcPoints, &kz_s_chan_t::ycPointNum, "遥测", 3, 10},
    {"yx", Family::yx, &kz_s_chan_t::pYxPoints, &kz_s_chan_t::yxPointNum, "遥信", 4, 11},
    {"yk", Family::yk, &kz_s_chan_t::pYkPoints, &kz_s_chan_t::ykPointNum, "遥控", 4, 11},
    {"dd", Family::dd, &kz_s_chan_t::pDdPoints, &kz_s_chan_t::ddPointNum, "电度", 3, 10},
};

class FamilyTable : public testing::TestWithParam<FamilyCase> {};

TEST_P(FamilyTable, SortedEntriesWithHeaderAndEntryLines) {
  const FamilyCase &f = GetParam();
  Station st;
  st.host.add_point(Station::kTask, f.family, 12, 3, 4);
  st.host.add_point(Station::kTask, f.family, 8, 1, 0);
  ASSERT_TRUE(st.create());

  kz_s_chan_t *c = st.chan();
  EXPECT_EQ(entries(c->*f.table, c->*f.length), (std::vector<Entry>{{8, 1, 0}, {12, 3, 4}}));
  const std::string prefix = std::string("station,chanNo=3,kz_s,设备(7),") + f.word + "排序结果：";
  std::vector<std::string> expected = {
      prefix + "int16PtNo" + gap(f.headerGap) + "GroupNo" + gap(4) + "OrderInGroup",
      prefix + "8" + gap(f.entryGap) + "1" + gap(9) + "0",
      prefix + "12" + gap(f.entryGap) + "3" + gap(9) + "4",
  };
  EXPECT_EQ(lines_with(st.logs(standin::Level::debug), prefix), expected);
}

TEST_P(FamilyTable, NoPointsLineWhileTheOthersAreBuilt) {
  const FamilyCase &f = GetParam();
  Station st;
  for (Family other : {Family::yc, Family::yx, Family::yk, Family::dd}) {
    if (other != f.family) st.host.add_point(Station::kTask, other, 1, 0, 0);
  }
  ASSERT_TRUE(st.create());

  kz_s_chan_t *c = st.chan();
  EXPECT_EQ(c->*f.table, nullptr);
  EXPECT_EQ(c->*f.length, 0);
  EXPECT_EQ(c->ycPointNum + c->yxPointNum + c->ykPointNum + c->ddPointNum, 3);
  std::vector<std::string> logs = st.logs(standin::Level::debug);
  EXPECT_EQ(lines_with(logs, "请检查配置"),
            std::vector<std::string>{std::string("station,chanNo=3, kz_s,设备(7),无有效") + f.word +
                                     "点,请检查配置"});
  EXPECT_TRUE(lines_with(logs, std::string(f.word) + "排序结果").empty());
}

INSTANTIATE_TEST_SUITE_P(Families, FamilyTable, testing::ValuesIn(kFamilyCases),
                         kztest::CaseName());

TEST(PointTables, NoPointsAnywhereGivesFourLinesInFamilyOrder) {
  Station st;
  ASSERT_TRUE(st.create());
  std::vector<std::string> expected;
  for (const char *word : {"遥测", "遥信", "遥控", "电度"}) {
    expected.push_back(std::string("station,chanNo=3, kz_s,设备(7),无有效") + word +
                       "点,请检查配置");
  }
  EXPECT_EQ(lines_with(st.logs(standin::Level::debug), "请检查配置"), expected);
}

struct HostPoint {
  int appno, group, order;
};

struct TableCase {
  const char *name;
  std::vector<HostPoint> host;  // in the host's order
  std::vector<Entry> table;     // expected yc table
};

const TableCase kTableCases[] = {
    // By group first, then by order; the host's order does not matter.
    {"GroupThenOrder", {{5, 2, 1}, {7, 1, 0}, {9, 2, 0}}, {{7, 1, 0}, {9, 2, 0}, {5, 2, 1}}},
    // No group (-1) comes before group 0, and smaller groups before -1.
    {"NegativeGroupsFirst",
     {{1, 0, 0}, {2, -1, 5}, {3, -3, 0}, {4, 0, -2}},
     {{3, -3, 0}, {2, -1, 5}, {4, 0, -2}, {1, 0, 0}}},
    // A negative application number gets no entry; the others close up.
    {"NegativeAppNoSkipped", {{3, 0, 0}, {-1, 0, 1}, {4, 0, 2}}, {{3, 0, 0}, {4, 0, 2}}},
    // Application numbers are narrowed to 16 bits before the sign test:
    // 40000 and 32768 turn negative, 65537 becomes 1, 70000 becomes 4464.
    {"AppNoNarrowed",
     {{40000, 0, 0}, {65537, 0, 1}, {32768, 0, 2}, {32767, 0, 3}, {70000, 0, 4}},
     {{1, 0, 1}, {32767, 0, 3}, {4464, 0, 4}}},
    // Group and order are narrowed the same way and never rejected.
    {"GroupAndOrderNarrowed",
     {{10, 65535, 0}, {11, 98304, 2}, {12, 0, 65541}},
     {{11, -32768, 2}, {10, -1, 0}, {12, 0, 5}}},
    // Extremes of the 16-bit range sort without overflow.
    {"ExtremeGroups",
     {{1, 32767, 0}, {2, -32768, 0}, {3, 0, 32767}, {4, 0, -32768}},
     {{2, -32768, 0}, {4, 0, -32768}, {3, 0, 32767}, {1, 32767, 0}}},
};

class TableContents : public testing::TestWithParam<TableCase> {};

TEST_P(TableContents, YcTable) {
  const TableCase &c = GetParam();
  Station st;
  for (const HostPoint &p : c.host) st.yc(p.appno, p.group, p.order);
  ASSERT_TRUE(st.create());
  EXPECT_EQ(entries(st.chan()->pYcPoints, st.chan()->ycPointNum), c.table);
  // One entry line per entry, after the header.
  EXPECT_EQ(lines_with(st.logs(standin::Level::debug), "遥测排序结果").size(), c.table.size() + 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, TableContents, testing::ValuesIn(kTableCases), kztest::CaseName());

TEST(PointTables, AllAppNosNegativeGivesEmptyTableWithHeaderOnly) {
  Station st;
  st.dd(-4, 0, 0);
  st.dd(40000, 1, 0);
  ASSERT_TRUE(st.create());
  EXPECT_EQ(st.chan()->ddPointNum, 0);
  std::vector<std::string> logs = st.logs(standin::Level::debug);
  EXPECT_EQ(lines_with(logs, "电度排序结果"),
            std::vector<std::string>{
                "station,chanNo=3,kz_s,设备(7),电度排序结果：int16PtNo   GroupNo    OrderInGroup"});
  EXPECT_TRUE(lines_with(logs, "无有效电度点").empty());
}

// A table that cannot be allocated leaves its family out, silently, and the build goes on.
TEST(PointTables, FailedTableAllocationLeavesFamilyOut) {
  KZ_SKIP_WITHOUT_ALLOC_PROBE();
  Station st;
  st.yc(1, 0, 0);
  st.yx(2, 0, 0);
  st.yk(3, 0, 0);
  st.dd(4, 0, 0);
  BareChan bare(st);
  kztest::reset_driver_allocs();
  kztest::fail_driver_alloc_at(2);  // the yx table
  EXPECT_EQ(kz_s_initpoint(bare.chan), 1);

  EXPECT_EQ(bare.chan->pYxPoints, nullptr);
  EXPECT_EQ(bare.chan->yxPointNum, 0);
  EXPECT_EQ(bare.chan->ycPointNum + bare.chan->ykPointNum + bare.chan->ddPointNum, 3);
  std::vector<std::string> logs = st.logs();
  EXPECT_TRUE(lines_with(logs, "遥信").empty());
  EXPECT_EQ(lines_with(logs, "排序结果").size(), 6u);
}

// Building again releases the tables held before.
TEST(PointTables, RebuildReleasesPreviousTables) {
  KZ_SKIP_WITHOUT_ALLOC_PROBE();
  Station st;
  st.yc(1, 0, 0);
  st.dd(2, 0, 0);
  BareChan bare(st);
  kztest::reset_driver_allocs();
  ASSERT_EQ(kz_s_initpoint(bare.chan), 1);
  ASSERT_EQ(kz_s_initpoint(bare.chan), 1);
  EXPECT_EQ(kztest::driver_allocs().live(), 2);
  EXPECT_EQ(entries(bare.chan->pDdPoints, bare.chan->ddPointNum), (std::vector<Entry>{{2, 0, 0}}));
}

// Tables and rings are built only for an instance with a handle and a channel number
// of 0 or more; otherwise the result is 0 and nothing is built, released or written.
TEST(PointModelPreconditions, RefusedWithoutHandleOrWithNegativeChannel) {
  struct Setup {
    const char *what;
    void (*spoil)(kz_s_chan_t *);
  };
  const Setup setups[] = {
      {"no handle", [](kz_s_chan_t *c) { c->pProtocol = nullptr; }},
      {"negative chanNo", [](kz_s_chan_t *c) { c->chanNo = -1; }},
  };
  for (const Setup &s : setups) {
    Station st;
    st.yc(1, 0, 0);
    st.yx(2, 0, 0);
    BareChan bare(st);
    ASSERT_EQ(kz_s_initpoint(bare.chan), 1);
    kz_s_point_t *ycTable = bare.chan->pYcPoints;
    st.logs();
    s.spoil(bare.chan);

    EXPECT_EQ(kz_s_initgroup(bare.chan), 0) << s.what;
    EXPECT_EQ(bare.chan->pYcGroupRing, nullptr) << s.what;
    EXPECT_EQ(bare.chan->pYxGroupRing, nullptr) << s.what;
    EXPECT_EQ(kz_s_initpoint(bare.chan), 0) << s.what;
    EXPECT_EQ(bare.chan->pYcPoints, ycTable) << s.what;
    EXPECT_EQ(bare.chan->ycPointNum, 1) << s.what;
    EXPECT_EQ(kz_s_init(bare.chan), 0) << s.what;
    std::vector<std::string> logs = st.logs();
    EXPECT_TRUE(lines_with(logs, "排序结果").empty()) << s.what;
    EXPECT_TRUE(lines_with(logs, "分组信息").empty()) << s.what;
    EXPECT_TRUE(lines_with(logs, "失败").empty()) << s.what;
  }
  EXPECT_EQ(kz_s_initpoint(nullptr), 0);
  EXPECT_EQ(kz_s_initgroup(nullptr), 0);
  EXPECT_EQ(kz_s_init(nullptr), 0);
}

TEST(PointCompare, GroupThenOrderWithoutOverflow) {
  struct Row {
    kz_s_point_t a, b;
    int sign;
  };
  const Row rows[] = {
      {{0, -1, 9}, {0, 0, 0}, -1},          // no group before group 0
      {{0, -32768, 0}, {0, 32767, 0}, -1},  // full-int difference, no 16-bit wrap
      {{0, 32767, 0}, {0, -32768, 0}, 1},
      {{0, 4, -32768}, {0, 4, 32767}, -1},  // same group: by order
      {{5, 4, 2}, {3, 4, 2}, 0},            // the application number is not a key
  };
  for (const Row &r : rows) {
    int v = kz_s_point_compare(&r.a, &r.b);
    EXPECT_EQ((v > 0) - (v < 0), r.sign) << r.a.GroupNo << "/" << r.a.OrderInGroup << " vs "
                                         << r.b.GroupNo << "/" << r.b.OrderInGroup;
  }
  kz_s_point_t p{1, 1, 1};
  EXPECT_EQ(kz_s_point_compare(nullptr, &p), 1);
  EXPECT_EQ(kz_s_point_compare(&p, nullptr), -1);
}

TEST(FindYxPointByAppNo, FirstInTableOrder) {
  Station st;
  st.yx(20, 1, 0);
  st.yx(20, 0, 3);
  st.yx(30, 0, 1);
  st.yx(65556, 2, 0);  // narrows to 20 as well
  ASSERT_TRUE(st.create());
  kz_s_chan_t *c = st.chan();
  // Table: (30,0,1) (20,0,3) (20,1,0) (20,2,0).
  EXPECT_EQ(kz_s_find_yxPoint_by_AppNo(c, 20), &c->pYxPoints[1]);
  EXPECT_EQ(kz_s_find_yxPoint_by_AppNo(c, 30), &c->pYxPoints[0]);
  EXPECT_EQ(kz_s_find_yxPoint_by_AppNo(c, 0), nullptr);
  EXPECT_EQ(kz_s_find_yxPoint_by_AppNo(c, 99), nullptr);
  EXPECT_EQ(kz_s_find_yxPoint_by_AppNo(nullptr, 20), nullptr);
}

TEST(FindYxPointByAppNo, NullWithoutTableOrEntries) {
  {
    Station st;
    st.yc(0, 0, 0);
    ASSERT_TRUE(st.create());
    EXPECT_EQ(kz_s_find_yxPoint_by_AppNo(st.chan(), 0), nullptr);
  }
  {
    Station st;
    st.yx(-1, 0, 0);  // a table of length 0
    ASSERT_TRUE(st.create());
    EXPECT_EQ(kz_s_find_yxPoint_by_AppNo(st.chan(), 0), nullptr);
  }
}

}  // namespace
