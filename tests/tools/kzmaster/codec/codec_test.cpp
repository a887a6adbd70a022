// SPDX-License-Identifier: MIT
// Hex text, the envelope and checksum, and reassembly of frames from a byte stream.
#include <gtest/gtest.h>

#include "codec/frame.h"
#include "codec/hex.h"

namespace kzm {
namespace {

Bytes hex(const char* text) { return parse_hex(text).value(); }

TEST(Hex, AcceptsTheFormsPeopleType) {
  const Bytes want{0xEB, 0x90, 0x04, 0x00};
  EXPECT_EQ(parse_hex("EB 90 04 00"), want);
  EXPECT_EQ(parse_hex("eb900400"), want);
  EXPECT_EQ(parse_hex("0xEB,0x90:04-00\n"), want);
  EXPECT_EQ(to_hex(want), "EB 90 04 00");
}

TEST(Hex, RejectsHalfBytesAndOtherCharacters) {
  std::string error;
  EXPECT_FALSE(parse_hex("EB 9", &error));
  EXPECT_NE(error.find("\"9\""), std::string::npos);
  EXPECT_FALSE(parse_hex("EB GG"));
  EXPECT_FALSE(parse_hex("0x"));
}

TEST(Envelope, FramesAndChecksums) {
  EXPECT_EQ(make_frame(0xA3, 0x01, {}), hex("EB 90 04 00 A3 01 A8 00"));
  const std::uint8_t group[] = {0x03};
  EXPECT_EQ(make_frame(0xA2, 0x01, group), hex("EB 90 05 00 A2 01 03 AB 00"));
  // Bytes of 0x80 and above add as unsigned values.
  EXPECT_EQ(checksum(hex("FF FF 02")), 0x0200);
  EXPECT_EQ(append_checksum(hex("EB 90 04 00 A3 01")), hex("EB 90 04 00 A3 01 A8 00"));
  EXPECT_FALSE(append_checksum(hex("EB 90 04")));
}

struct StreamCase {
  const char* name;
  std::vector<const char*> chunks;  // fed one after the other
  std::vector<const char*> frames;  // expected out, in order
  std::size_t dropped;
};

void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.name; }

class Reassembly : public testing::TestWithParam<StreamCase> {};

TEST_P(Reassembly, FindsEveryFrame) {
  FrameReader reader;
  std::vector<Bytes> got;
  for (const char* chunk : GetParam().chunks) {
    reader.feed(hex(chunk));
    while (auto f = reader.next()) got.push_back(*f);
  }
  std::vector<Bytes> want;
  for (const char* f : GetParam().frames) want.push_back(hex(f));
  EXPECT_EQ(got, want);
  EXPECT_EQ(reader.dropped(), GetParam().dropped);
}

INSTANTIATE_TEST_SUITE_P(
    Streams, Reassembly,
    testing::Values(
        // Split inside the sync bytes and inside the length field.
        StreamCase{"split", {"EB", "90 04", "00 A3 01", "A8 00"}, {"EB 90 04 00 A3 01 A8 00"}, 0},
        // Noise before a frame, two frames in one read.
        StreamCase{"noise",
                   {"00 11 EB 90 04 00 A3 01 A8 00 EB 90 04 00 A6 01 AB 00"},
                   {"EB 90 04 00 A3 01 A8 00", "EB 90 04 00 A6 01 AB 00"},
                   2},
        // A length field below 4 or beyond the station's buffer is not a frame: resync.
        StreamCase{"bad length",
                   {"EB 90 02 00 EB 90 FF FF EB 90 04 00 A3 01 A8 00"},
                   {"EB 90 04 00 A3 01 A8 00"},
                   8},
        // A frame not yet whole stays pending.
        StreamCase{"partial", {"EB 90 05 00 A2 01"}, {}, 0}),
    [](const testing::TestParamInfo<StreamCase>& param_info) {
      std::string n = param_info.param.name;
      for (char& ch : n)
        if (ch == ' ') ch = '_';
      return n;
    });

}  // namespace
}  // namespace kzm
