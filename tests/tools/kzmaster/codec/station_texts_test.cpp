// SPDX-License-Identifier: MIT
// The station's texts in English: every text of the driver's lists has one, with the same
// placeholders in the same order, the protocol reference lists them all, and log lines
// are rendered with their numbers.
#include "codec/station_texts.h"

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

namespace kzm {
namespace {

std::string placeholders(std::string_view format) {
  std::string out;
  for (std::size_t i = 0; i + 1 < format.size(); ++i)
    if (format[i] == '%') out += format[++i];
  return out;
}

TEST(StationTexts, EachHasAnEnglishWithTheSamePlaceholders) {
  ASSERT_GT(station_texts().size(), 50u);
  for (const StationText& t : station_texts()) {
    EXPECT_FALSE(t.english.empty()) << t.name;
    EXPECT_EQ(placeholders(t.english), placeholders(t.text)) << t.name;
  }
}

TEST(StationTexts, TheProtocolReferenceListsEach) {
  std::stringstream doc;
  doc << std::ifstream(PROTOCOL_DOC).rdbuf();
  for (const StationText& t : station_texts())
    EXPECT_NE(doc.str().find("| `" + std::string(t.name) + "` | " + std::string(t.text) + " | " +
                             std::string(t.english) + " |"),
              std::string::npos)
        << t.name;
}

struct Rendering {
  const char* text;
  std::optional<std::string> english;
};

class StationTextRendering : public testing::TestWithParam<Rendering> {};

TEST_P(StationTextRendering, CarriesTheNumbers) {
  EXPECT_EQ(english_of(GetParam().text), GetParam().english);
}

INSTANTIATE_TEST_SUITE_P(
    , StationTextRendering,
    testing::Values(
        // A monitor description.
        Rendering{"遥控返校", "telecontrol confirmation"},
        // Log lines: the task name, channel, device and telecontrol numbers carry over.
        Rendering{"check,chanNo=1, kz_s,设备(1),未找到遥控号 9，否定确认",
                  "check, channel 1, device 1: telecontrol number 9 not found, negative "
                  "confirmation"},
        Rendering{"a,b,chanNo=12,k_s 校验错误",
                  "a,b, channel 12: checksum error (one byte dropped)"},
        Rendering{
            "s,chanNo=1, kz_s,设备(1),遥控命令(遥控号:200)等待终端响应超时(10)",
            "s, channel 1, device 1: telecontrol 200: no answer from the device in time (10 s)"},
        // Texts that are not the station's.
        Rendering{"station serving 1 channel(s)", std::nullopt},
        Rendering{"s,chanNo=x,k_s 校验错误", std::nullopt}));

TEST(StationTexts, LogLinesOfTheReferenceHost) {
  const auto l = parse_log_line("2026-12-25 08:50:00.123 error   chan=1 s,chanNo=1,k_s 校验错误");
  ASSERT_TRUE(l);
  EXPECT_EQ(l->time, "2026-12-25 08:50:00.123");
  EXPECT_EQ(l->level, "error");
  EXPECT_EQ(l->channel, 1);
  EXPECT_EQ(l->text, "s,chanNo=1,k_s 校验错误");
  EXPECT_EQ(parse_log_line("2026-12-25 08:50:00.123 info    chan=- stopped")->channel, -1);
  for (const char* not_one :
       {"2026-12-25 08:50:00.123 chan=0 rx EB 90", "hello", "2026-12-25 08:50:00.123 loud chan=1 x",
        "2026-12-25 08:50:00.123 info chan=99999999999 x"})
    EXPECT_FALSE(parse_log_line(not_one)) << not_one;
}

}  // namespace
}  // namespace kzm
