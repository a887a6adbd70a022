// SPDX-License-Identifier: MIT
// Every text the driver hands to the host is GBK and decodes back to its UTF-8 source.
#include <gtest/gtest.h>

#include <standin/host.h>

#include "app/texts_gbk.h"
#include "points/texts_gbk.h"
#include "shell/texts_gbk.h"
#include "yk/texts_gbk.h"

namespace {

struct Text {
  const char *name;
  const char *gbk;
  const char *utf8;
};

#define KZ_TEXT_ROW(name, gbk, utf8) Text{#name, gbk, utf8},
const Text kTexts[] = {KZ_S_SHELL_TEXTS(KZ_TEXT_ROW) KZ_S_POINTS_TEXTS(KZ_TEXT_ROW)
                           KZ_S_APP_TEXTS(KZ_TEXT_ROW) KZ_S_YK_TEXTS(KZ_TEXT_ROW)};
#undef KZ_TEXT_ROW

TEST(Texts, EveryGbkTextDecodesToItsSource) {
  for (const Text &t : kTexts) {
    SCOPED_TRACE(t.name);
    EXPECT_EQ(standin::gbk_to_utf8(t.gbk), t.utf8);
  }
}

}  // namespace
