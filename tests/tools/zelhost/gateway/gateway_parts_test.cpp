// SPDX-License-Identifier: MIT
// The gateway's parts in-process: which requests a poll makes, register words to values,
// which answers a request takes, and what telemetry the wire can carry.
#include <string>

#include <gtest/gtest.h>

#include "app/yc_value.h"
#include "gateway/modbus_frame.h"
#include "gateway/poll_plan.h"
#include "gateway/register_codec.h"
#include "gateway/wire_range.h"
#include "station/station.h"
#include "test_support/station.h"

namespace {

using standin::Family;
using zelhost::ModbusTable;
using zelhost::ReadBlock;
using zelhost::ValueType;
using zelhost::WordOrder;

// The points text is spliced between the two sources and the channel, so each entry in it must end
// with a newline and name source "a" or "b". Source a is index 0 and b index 1 in the calls to
// plan_polls.
zelhost::Station station_of(const std::string &points) {
  zelhost::StationResult r = zelhost::parse_station(
      "[task]\nname = \"t\"\nhandle = 1\n"
      "[[source]]\nname = \"a\"\nkind = \"modbus-tcp\"\n"
      "[[source]]\nname = \"b\"\nkind = \"modbus-tcp\"\n" +
          points + "[[channel]]\nnumber = 1\ndevice = 1\ntransport = \"tcp-server\"\n",
      "t.toml");
  // gtest's ASSERT macros need a void function, so a parse error is recorded here and an empty
  // station returned, instead of dereferencing an empty optional.
  EXPECT_TRUE(r.station) << r.error;
  return r.station ? *r.station : zelhost::Station{};
}

// The appno also serves as the group number, so entries with different numbers start in different
// groups.
std::string yc(int appno, const char *source, const char *table, int address,
               const char *type = "uint16", int count = 1) {
  return "[[yc]]\nappno = " + std::to_string(appno) + "\ngroup = " + std::to_string(appno) +
         "\ncount = " + std::to_string(count) + "\nper_group = 1\nsource = \"" + source +
         "\"\ntable = \"" + table + "\"\naddress = " + std::to_string(address) + "\ntype = \"" +
         type + "\"\n";
}

bool same(const ReadBlock &a, const ReadBlock &b) {
  return a.table == b.table && a.address == b.address && a.count == b.count;
}

// The entries are deliberately not in block order: the plan is expected to sort them by table and
// then address, and to keep only those of the source asked for.
TEST(PollPlan, TouchingPointsShareARequestAndGapsAreNeverRead) {
  // Source a: registers 10, 11-12 (a float), 13 touch; 20 stands apart; input register 10
  // is another table; coil 0 and a bit of holding register 13 join their tables.
  zelhost::Station s = station_of(
      yc(0, "a", "holding-registers", 10) + yc(1, "a", "holding-registers", 11, "float32") +
      yc(2, "a", "holding-registers", 13) + yc(3, "a", "holding-registers", 20) +
      yc(4, "a", "input-registers", 10) + yc(5, "b", "holding-registers", 0) +
      "[[yx]]\nappno = 0\ngroup = 0\nsource = \"a\"\ntable = \"coils\"\naddress = 0\n"
      "[[yx]]\nappno = 1\ngroup = 1\nsource = \"a\"\ntable = \"holding-registers\"\n"
      "address = 13\nbit = 3\n"
      "[[yk]]\nappno = 0\ngroup = 0\nsource = \"a\"\ntable = \"coils\"\naddress = 100\n");
  zelhost::PollPlan plan = zelhost::plan_polls(s, 0);
  // An ASSERT, because the lines below index into the blocks.
  ASSERT_EQ(plan.blocks.size(), 4u);
  EXPECT_TRUE(same(plan.blocks[0], {ModbusTable::coils, 0, 1}));  // the yk coil is not read
  EXPECT_TRUE(same(plan.blocks[1], {ModbusTable::input_registers, 10, 1}));
  // Register 10, the float's 11 and 12, and 13 make four; the bit taken from register 13 adds no
  // register.
  EXPECT_TRUE(same(plan.blocks[2], {ModbusTable::holding_registers, 10, 4}));
  EXPECT_TRUE(same(plan.blocks[3], {ModbusTable::holding_registers, 20, 1}));
  // Five yc and two yx entries belong to source a. The yc of source b and the yk are not among the
  // points.
  ASSERT_EQ(plan.points.size(), 7u);
  // Point 2 is the yc at register 13, which is 13 - 10 = 3 words into block 2. Point 6, the bit of
  // that same register, must find the same word.
  EXPECT_EQ((std::tuple{plan.points[2].block, plan.points[2].offset}), (std::tuple{2, 3}));
  EXPECT_EQ((std::tuple{plan.points[6].block, plan.points[6].offset}), (std::tuple{2, 3}));
  EXPECT_EQ(zelhost::plan_polls(s, 1).blocks.size(), 1u);
}

// The limit is odd and a float takes two registers, so 62 floats fill 124 and the 125th register
// stays unused. The other 38 floats need 76, and point 62, the first of them, starts the second
// block at offset 0.
TEST(PollPlan, ARequestReadsAtMost125Registers) {
  // 100 floats from register 0: 200 registers in two requests, no float split between them.
  zelhost::Station s = station_of(yc(0, "a", "input-registers", 0, "float32", 100));
  zelhost::PollPlan plan = zelhost::plan_polls(s, 0);
  ASSERT_EQ(plan.blocks.size(), 2u);
  EXPECT_TRUE(same(plan.blocks[0], {ModbusTable::input_registers, 0, 124}));
  EXPECT_TRUE(same(plan.blocks[1], {ModbusTable::input_registers, 124, 76}));
  EXPECT_EQ((std::tuple{plan.points[62].block, plan.points[62].offset}), (std::tuple{1, 0}));
}

struct Decoded {
  const char *why;
  uint16_t words[2];
  ValueType type;
  WordOrder order;
  double value;
};

TEST(RegisterCodec, WordsBecomeValuesByTypeAndWordOrder) {
  // Worked for the words 1 and 2: high first gives 1 * 65536 + 2 = 65538, low first 2 * 65536 + 1
  // = 131073. The 16-bit rows leave the second word zero. The first float's expected value is the
  // 32-bit float written out as a double, since pi to double precision would not compare equal.
  const Decoded cases[] = {
      {"int16 negative", {0xFFFE, 0}, ValueType::int16, WordOrder::high_first, -2},
      {"uint16 top", {0xFFFE, 0}, ValueType::uint16, WordOrder::high_first, 65534},
      {"int32 high first", {0xFFFF, 0xFFFD}, ValueType::int32, WordOrder::high_first, -3},
      {"int32 low first", {0xFFFD, 0xFFFF}, ValueType::int32, WordOrder::low_first, -3},
      {"uint32 high first", {0x0001, 0x0002}, ValueType::uint32, WordOrder::high_first, 65538},
      {"uint32 low first", {0x0001, 0x0002}, ValueType::uint32, WordOrder::low_first, 131073},
      {"float32 high first",
       {0x4049, 0x0FDB},
       ValueType::float32,
       WordOrder::high_first,
       3.1415927410125732},
      {"float32 low first", {0x0000, 0xC2F6}, ValueType::float32, WordOrder::low_first, -123.0},
  };
  for (const Decoded &c : cases)
    EXPECT_DOUBLE_EQ(zelhost::register_value(c.words, c.type, c.order), c.value) << c.why;
  // Bits count from the least significant: 0x8000 has only bit 15 set, 0x7FFF every bit but that
  // one.
  EXPECT_TRUE(zelhost::register_bit(0x8000, 15));
  EXPECT_FALSE(zelhost::register_bit(0x7FFF, 15));
}

// The reason is compared whole, and is expected to be empty for an exception as well as for an
// accepted answer.
struct FrameCase {
  const char *what;
  zelhost::Framing framing;
  zelhost::ModbusRequest request;
  const char *answer;  // hex; an RTU answer without its CRC, which the test adds
  zelhost::ModbusAnswerKind kind;
  const char *why;  // mismatch: the reason
};

// Transaction 1, unit 1; a read of holding registers 10 and 11 unless said otherwise.
TEST(ModbusFrame, AnAnswerCountsOnlyWhenItAnswersTheRequest) {
  using zelhost::Framing;
  using K = zelhost::ModbusAnswerKind;
  const zelhost::ModbusRequest read = zelhost::read_request(ModbusTable::holding_registers, 10, 2);
  const zelhost::ModbusRequest on = zelhost::coil_write(5, true);
  // Each mismatch differs from a good answer in one respect, so its reason does not depend on the
  // order of the checks. The length field still has to fit the bytes: 7 counts the unit, the
  // function, the byte count and four bytes of values; with one register it is 5.
  const FrameCase cases[] = {
      {"values", Framing::tcp, read, "00 01 00 00 00 07 01 03 04 04 D2 00 07", K::answered, ""},
      {"an exception", Framing::tcp, read, "00 01 00 00 00 03 01 83 02", K::exception, ""},
      {"another unit", Framing::tcp, read, "00 01 00 00 00 07 54 03 04 04 D2 00 07", K::mismatch,
       "an answer from unit 84, not unit 1"},
      {"another transaction", Framing::tcp, read, "00 02 00 00 00 07 01 03 04 04 D2 00 07",
       K::mismatch, "an answer to transaction 2, not 1"},
      {"another protocol", Framing::tcp, read, "00 01 00 05 00 07 01 03 04 04 D2 00 07",
       K::mismatch, "an answer with protocol id 5, not 0"},
      {"another function", Framing::tcp, read, "00 01 00 00 00 07 01 04 04 04 D2 00 07",
       K::mismatch, "an answer of function 04, not 03"},
      {"too few values", Framing::tcp, read, "00 01 00 00 00 05 01 03 02 04 D2", K::mismatch,
       "an answer of 2 bytes of values, not 4"},
      {"a write not repeated", Framing::tcp, on, "00 01 00 00 00 06 01 05 00 05 00 00", K::mismatch,
       "an answer that does not repeat the write"},
      {"a write repeated", Framing::tcp, on, "00 01 00 00 00 06 01 05 00 05 FF 00", K::answered,
       ""},
      {"RTU values", Framing::rtu, read, "01 03 04 04 D2 00 07", K::answered, ""},
      {"RTU from another unit", Framing::rtu, read, "02 03 04 04 D2 00 07", K::mismatch,
       "an answer from unit 2, not unit 1"},
      {"RTU with a wrong CRC", Framing::rtu, read, "01 03 04 04 D2 00 07", K::mismatch,
       "an answer with a wrong CRC"},
  };
  for (const FrameCase &c : cases) {
    kztest::Bytes frame = kztest::hex(c.answer);
    if (c.framing == Framing::rtu) {
      // The CRC covers the unit byte too, so the row from another unit carries a right CRC and
      // fails for its unit alone.
      uint16_t crc = zelhost::rtu_crc(frame.data(), frame.size());
      // A row asks for a broken CRC by a reason ending in "CRC"; flipping all the bits can never
      // give the right one.
      if (std::string(c.why).ends_with("CRC")) crc ^= 0xFFFF;
      // Modbus RTU sends the low byte of the CRC first.
      frame.push_back(static_cast<uint8_t>(crc & 0xFF));
      frame.push_back(static_cast<uint8_t>(crc >> 8));
    }
    std::string why;
    // Finding where an answer ends is separate from judging it: even the mismatches must be
    // measured as whole frames.
    EXPECT_EQ(zelhost::answer_length(c.framing, frame.data(), frame.size(), why), frame.size())
        << c.what << ": " << why;
    zelhost::ModbusAnswer a =
        zelhost::check_answer(c.framing, 1, 1, c.request, frame.data(), frame.size());
    EXPECT_EQ(a.kind, c.kind) << c.what << ": " << a.why;
    EXPECT_EQ(a.why, c.why) << c.what;
    // An accepted write has no register values to compare. In the reads, 04 D2 is 1234 and 00 07
    // is 7.
    if (a.kind == K::answered && c.request.function == 3) {
      EXPECT_EQ(a.values, (std::vector<uint16_t>{1234, 7})) << c.what;
    }
    if (a.kind == K::exception) {
      EXPECT_EQ(a.exception, 2) << c.what;
    }
  }
}

TEST(ModbusFrame, RequestsAreFramedForTheirLine) {
  zelhost::ModbusRequest r = zelhost::read_request(ModbusTable::holding_registers, 0, 10);
  // The CRC of the well-known read of ten holding registers of unit 1.
  EXPECT_EQ(kztest::to_hex(zelhost::request_frame(zelhost::Framing::rtu, 1, 0, r)),
            "01 03 00 00 00 0A C5 CD");
  // After the transaction id come protocol 0, a length of 6, unit 7 and function 5; 01 2C is coil
  // 300 and FF 00 means on.
  EXPECT_EQ(kztest::to_hex(zelhost::request_frame(zelhost::Framing::tcp, 7, 0x1234,
                                                  zelhost::coil_write(300, true))),
            "12 34 00 00 00 06 07 05 01 2C FF 00");
  // A header that promises more than a Modbus answer can hold is no answer to read on.
  std::string why;
  // The length bytes 01 00 give 256, while a unit byte and the largest Modbus PDU of 253 bytes
  // make 254.
  kztest::Bytes header = kztest::hex("00 01 00 00 01 00 01");
  EXPECT_EQ(zelhost::answer_length(zelhost::Framing::tcp, header.data(), header.size(), why), 0u);
  EXPECT_EQ(why, "an answer whose header gives a length of 256");
}

struct WireCase {
  double value;
  bool is_unsigned;
  int received;  // what the master reads from the 12 bits the driver packs
  bool clamped;
};

// Judged with the driver's own packing: a value that fits arrives as itself (truncated
// toward zero), one beyond arrives at the nearest limit, never wrapped.
TEST(WireRange, AValueBeyondTheWireArrivesAtTheNearestLimit) {
  // Clamping is judged after truncation: -2048.9 still becomes -2048 and counts as fitting, while
  // -2049 does not. Likewise -0.5 fits an unsigned point as 0, but -1 is clamped.
  const WireCase cases[] = {
      {5000.0, false, 2047, true},
      {2047.9, false, 2047, false},
      {2047.99999999, false, 2047, true},  // the host's float holds 2048
      {-2048.9, false, -2048, false},
      {-2049.0, false, -2048, true},
      {-1e30, false, -2048, true},
      {1234 * 0.01, false, 12, false},
      {4095.5, true, 4095, false},
      {4096.0, true, 4095, true},
      {-0.5, true, 0, false},
      {-1.0, true, 0, true},
      {2048.0, true, 2048, false},
  };
  for (const WireCase &c : cases) {
    zelhost::Fitted f = zelhost::fit_to_wire(c.value, zelhost::wire_range(c.is_unsigned));
    EXPECT_EQ(f.clamped, c.clamped) << c.value;
    // The cast to float comes before the packing, so a value that rounds up past the limit there
    // would show as wrapped.
    int bits = app_yc_low12(static_cast<float>(f.value));
    // Undoes two's complement for signed points: -2048 is packed as 2048, and 2048 - 4096 gives it
    // back. An unsigned point keeps 2048 as it is.
    int received = c.is_unsigned || bits < 2048 ? bits : bits - 4096;
    EXPECT_EQ(received, c.received) << c.value << (c.is_unsigned ? " unsigned" : "");
  }
}

TEST(WireRange, TheSpanOfAMappingIsItsTypesRangeScaledAndOffset) {
  zelhost::PointSource m;
  m.type = ValueType::uint16;
  auto span = zelhost::mapped_span(m);
  ASSERT_TRUE(span);
  EXPECT_EQ((std::pair{span->lo, span->hi}), (std::pair{0.0, 65535.0}));
  m.type = ValueType::int16;
  // A negative scale swaps the ends: 32767 * -0.5 + 10 = -16373.5 becomes the low one and -32768 *
  // -0.5 + 10 = 16394 the high one.
  m.scale = -0.5;
  m.offset = 10;
  span = zelhost::mapped_span(m);
  ASSERT_TRUE(span);
  EXPECT_EQ((std::pair{span->lo, span->hi}), (std::pair{-16373.5, 16394.0}));
  // A float32 mapping yields no span, so callers must check the result before using it.
  m.type = ValueType::float32;
  EXPECT_FALSE(zelhost::mapped_span(m));
}

}  // namespace
