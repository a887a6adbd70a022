// SPDX-License-Identifier: MIT
// The checksum and the envelope of sent frames.
#include <memory>

#include <gtest/gtest.h>

#include "case_names.h"
#include "link/link.h"
#include "station.h"

using kztest::Bytes;
using kztest::checksum16;
using kztest::hex;
using kztest::to_hex;

namespace {

// Checks MakeCS16 against fixed sums and against the plain checksum16, then the frames
// kz_s_link_txproc builds with such a sum. That function puts EB 90 before an application part and
// the sum after it, low byte first, in the channel's txBuf, and sets iTxLen to the part's length
// plus 4. The channel keeps its buffer between calls, so several tests send twice on one channel
// to see what a later call replaces or leaves alone.
struct ChecksumCase {
  const char *what;
  Bytes bytes;
  int32_t count;
  uint16_t sum;
};

class Checksum : public ::testing::TestWithParam<ChecksumCase> {};

TEST_P(Checksum, SumsUnsignedBytesModulo65536) {
  EXPECT_EQ(MakeCS16(GetParam().bytes.data(), GetParam().count), GetParam().sum);
}

// Read as signed, FF FF 02 would add up to 0 instead of 0x0200. The wrapping case is 258 * 255 =
// 65790, less 65536 = 254, or 0x00FE.
INSTANTIATE_TEST_SUITE_P(
    Cases, Checksum,
    ::testing::Values(ChecksumCase{"the smallest frame's payload", hex("04 00 A3 01"), 4, 0x00A8},
                      // Bytes from 0x80 count as 128..255, never as negative values.
                      ChecksumCase{"high bytes", hex("FF FF 02"), 3, 0x0200},
                      ChecksumCase{"wraps past 65535", Bytes(258, 0xFF), 258, 0x00FE},
                      ChecksumCase{"count 0", hex("01 02"), 0, 0},
                      ChecksumCase{"negative count", hex("01 02"), -5, 0},
                      ChecksumCase{"only the counted bytes", hex("01 02 03"), 2, 3}),
    kztest::CaseName());

// Every count from 0 to 300, from every alignment: the checksum's blocks and its rest
// add up to the plain sum wherever the count ends.
TEST(Checksum, AgreesWithThePlainSumForEveryCountAndAlignment) {
  // The furthest read ends at 15 + 300 = 315, inside the 320 bytes.
  Bytes bytes(320);
  // The factor is odd, so 256 neighbouring bytes all differ and a skipped or doubled byte is
  // likely to change the sum.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 151 + 7);
  for (size_t start = 0; start < 16; ++start) {
    for (int32_t count = 0; count <= 300; ++count) {
      ASSERT_EQ(MakeCS16(bytes.data() + start, count),
                checksum16(bytes.data() + start, static_cast<size_t>(count)))
          << start << " " << count;
    }
  }
}

// A part of every length carries the plain sum of its bytes, also when txBuf held a
// longer frame of other bytes before.
TEST(Checksum, FramesOfEveryLengthCarryThePlainSum) {
  auto chan = std::make_unique<kz_s_chan_t>();
  // Counting down is what leaves a longer frame in txBuf before each shorter one. 251 is the
  // largest part that fits a 255-byte frame.
  for (int count = 251; count >= 4; --count) {
    Bytes app(static_cast<size_t>(count));
    // The first two bytes do not match the part's length here, so the frame length has to come
    // from the count argument.
    for (size_t i = 0; i < app.size(); ++i) app[i] = static_cast<uint8_t>(0xFF - i);
    kz_s_link_txproc(chan.get(), app.data(), static_cast<uint8_t>(count));
    ASSERT_EQ(chan->iTxLen, count + 4);
    uint16_t cs = checksum16(app.data(), app.size());
    EXPECT_EQ(chan->txBuf[count + 2], cs & 0xFF) << count;
    EXPECT_EQ(chan->txBuf[count + 3], cs >> 8) << count;
  }
}

// Each test gets its own channel. tx() copies only iTxLen bytes, so leftovers of an earlier,
// longer frame stay out of the comparison.
class Framing : public ::testing::Test {
 protected:
  std::unique_ptr<kz_s_chan_t> chan = std::make_unique<kz_s_chan_t>();
  Bytes tx() const { return Bytes(chan->txBuf, chan->txBuf + chan->iTxLen); }
};

TEST_F(Framing, WrapsTheApplicationPart) {
  Bytes app = hex("04 00 A3 01");
  kz_s_link_txproc(chan.get(), app.data(), 4);
  EXPECT_EQ(to_hex(tx()), "EB 90 04 00 A3 01 A8 00");
  EXPECT_EQ(chan->iTxLen, 8);
}

TEST_F(Framing, LargestPartGivesA255ByteFrame) {
  Bytes app(251, 0x80);
  app[0] = 251;
  app[1] = 0;
  kz_s_link_txproc(chan.get(), app.data(), 251);
  ASSERT_EQ(chan->iTxLen, 255);
  // 251 + 249 * 128 = 32123 = 0x7D7B, so the frame ends in 7B 7D.
  uint16_t cs = static_cast<uint16_t>(251 + 249 * 0x80);
  EXPECT_EQ(chan->txBuf[253], cs & 0xFF);
  EXPECT_EQ(chan->txBuf[254], cs >> 8);
  EXPECT_EQ(Bytes(chan->txBuf + 2, chan->txBuf + 253), app);
}

// 252 + 4 = 256 is one more than the longest frame. The refusal sets iTxLen to 0 but writes
// nothing to txBuf, so the test reads the buffer directly, as tx() would be empty.
TEST_F(Framing, PartTooLongForAFrameIsRefused) {
  Bytes first = hex("04 00 A3 01");
  kz_s_link_txproc(chan.get(), first.data(), 4);
  Bytes app(252, 0x11);
  kz_s_link_txproc(chan.get(), app.data(), 252);
  EXPECT_EQ(chan->iTxLen, 0);
  EXPECT_EQ(to_hex(chan->txBuf, 8), "EB 90 04 00 A3 01 A8 00");  // untouched
  EXPECT_EQ(chan->txBuf[8], 0);
}

// The second frame has 9 bytes against 11 before, and its sum 05 + A1 + 02 + 01 = A9 takes in
// nothing of the first.
TEST_F(Framing, SecondPartReplacesTheFirst) {
  Bytes longer = hex("07 00 A2 01 00 10 20");
  Bytes shorter = hex("05 00 A1 02 01");
  kz_s_link_txproc(chan.get(), longer.data(), 7);
  kz_s_link_txproc(chan.get(), shorter.data(), 5);
  EXPECT_EQ(to_hex(tx()), "EB 90 05 00 A1 02 01 A9 00");
}

// Unlike a part that is too long, a null part leaves iTxLen as it was, so the earlier frame can
// still be read in full.
TEST_F(Framing, NullArgumentsLeaveTheFrameAlone) {
  Bytes app = hex("04 00 A3 01");
  kz_s_link_txproc(chan.get(), app.data(), 4);
  kz_s_link_txproc(chan.get(), nullptr, 4);
  kz_s_link_txproc(nullptr, app.data(), 4);
  EXPECT_EQ(to_hex(tx()), "EB 90 04 00 A3 01 A8 00");
}

}  // namespace
