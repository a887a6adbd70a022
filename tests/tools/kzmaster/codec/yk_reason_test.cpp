// SPDX-License-Identifier: MIT
// A late negative confirmation: the station's own refusals come at once, so a slow one
// names only what waits for the device or a timer.
#include "codec/yk_reason.h"

#include <gtest/gtest.h>

#include "codec/message.h"

namespace kzm {
namespace {

TEST(YkReason, ALateAnswerWaitedForTheDeviceOrATimer) {
  struct Row {
    YkOperation op;
    bool after_select;
    const char* said;
  };
  for (const Row& row : {Row{YkOperation::execute, false, "did not answer within YkRespTimeout"},
                         Row{YkOperation::cancel, true, "the device refused the cancel"},
                         Row{YkOperation::select, false, "outlived YkLifeCycle"}}) {
    const std::string reason = negative_reason(row.op, 4, kActionClose, {2.5, row.after_select});
    EXPECT_NE(reason.find("answered after 2.5 s"), std::string::npos) << reason;
    EXPECT_NE(reason.find(row.said), std::string::npos) << reason;
    EXPECT_EQ(reason.find("no select"), std::string::npos) << reason;
  }
}

}  // namespace
}  // namespace kzm
