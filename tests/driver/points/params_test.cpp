// SPDX-License-Identifier: MIT
// Channel parameters read from the task attributes at creation.
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "case_names.h"
#include "points_support.h"

namespace {

using kzpoints::lines_with;
using kztest::Station;

struct AttrCase {
  const char *name;
  std::vector<std::pair<std::string, int32_t>> attrs;  // in index order
  int32_t lifeCycle;
  int32_t respTimeout;
};

const AttrCase kAttrCases[] = {
    // No attributes: both defaults.
    {"NoAttributes", {}, 60, 10},
    // Every occurrence overwrites the field, so the highest index wins.
    {"LastOccurrenceWins",
     {{"YkLifeCycle", 30}, {"A", 1}, {"B", 2}, {"C", 3}, {"D", 4}, {"YkLifeCycle", 90}},
     90,
     10},
    // Keys match exactly over the whole text: case, trailing or leading blank, prefix.
    {"KeysAreExact",
     {{"yklifecycle", 1},
      {"YkLifeCycle ", 2},
      {"YkLifeCycl", 3},
      {"YkRespTimeoutX", 4},
      {" YkRespTimeout", 5}},
     60,
     10},
    // Values are not range-checked: zero and negative values are kept.
    {"ZeroAndNegativeKept", {{"YkRespTimeout", -5}, {"YkLifeCycle", 0}}, 0, -5},
    // Keys the driver does not use are passed over.
    {"UnusedKeysIgnored", {{"ResetInterval", 300}, {"WaitSec", 5}}, 60, 10},
    // Both keys among others, in either order.
    {"BothAmongOthers", {{"YkRespTimeout", 20}, {"WaitSec", 1}, {"YkLifeCycle", 120}}, 120, 20},
};

class ChannelParams : public testing::TestWithParam<AttrCase> {};

TEST_P(ChannelParams, FieldsAndReportLines) {
  const AttrCase &c = GetParam();
  Station st;
  for (const auto &[key, value] : c.attrs) st.attr(key, value);
  ASSERT_TRUE(st.create());

  EXPECT_EQ(st.chan()->iYkLifeCycle, c.lifeCycle);
  EXPECT_EQ(st.chan()->iYkRespTimeout, c.respTimeout);
  std::vector<std::string> expected = {
      "station,chanNo=3,kz_s,特征参数,设备号=7,遥控命令生命周期 = " + std::to_string(c.lifeCycle) +
          " s",
      "station,chanNo=3,kz_s,特征参数,设备号=7,遥控响应超时时间 = " +
          std::to_string(c.respTimeout) + " s",
  };
  EXPECT_EQ(lines_with(st.logs(standin::Level::debug), "特征参数"), expected);
}

INSTANTIATE_TEST_SUITE_P(Attributes, ChannelParams, testing::ValuesIn(kAttrCases),
                         kztest::CaseName());

// The index is 8 bits wide: index 255 is read, and the enumeration ends there instead
// of wrapping round to index 0 again.
TEST(ChannelParamsEnumeration, ReadsIndex255AndStops) {
  Station st;
  st.attr("YkLifeCycle", 11);
  for (int i = 1; i < 255; ++i) st.attr("Filler", i);
  st.attr("YkLifeCycle", 22);                                   // index 255
  for (int i = 256; i < 300; ++i) st.attr("YkRespTimeout", i);  // beyond reach
  ASSERT_TRUE(st.create());
  EXPECT_EQ(st.chan()->iYkLifeCycle, 22);
  EXPECT_EQ(st.chan()->iYkRespTimeout, 10);
}

// Without its handle an instance has no task record to read: defaults, and no line.
TEST(ChannelParamsDirect, NoHandleGivesDefaultsOnly) {
  Station st;
  st.attr("YkLifeCycle", 30);
  kzpoints::BareChan bare(st);
  bare.chan->pProtocol = nullptr;
  kz_s_initconfig(bare.chan);
  EXPECT_EQ(bare.chan->iYkLifeCycle, 60);
  EXPECT_EQ(bare.chan->iYkRespTimeout, 10);
  EXPECT_TRUE(st.logs().empty());
  kz_s_initconfig(nullptr);
}

}  // namespace
