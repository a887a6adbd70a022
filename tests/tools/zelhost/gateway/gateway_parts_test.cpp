// SPDX-License-Identifier: MIT
// The gateway's parts in-process: which requests a poll makes, and register words to values.
#include <string>

#include <gtest/gtest.h>

#include "gateway/poll_plan.h"
#include "gateway/register_codec.h"
#include "station/station.h"

namespace {

using standin::Family;
using zelhost::ModbusTable;
using zelhost::ReadBlock;
using zelhost::ValueType;
using zelhost::WordOrder;

zelhost::Station station_of(const std::string &points) {
  zelhost::StationResult r = zelhost::parse_station(
      "[task]\nname = \"t\"\nhandle = 1\n"
      "[[source]]\nname = \"a\"\nkind = \"modbus-tcp\"\n"
      "[[source]]\nname = \"b\"\nkind = \"modbus-tcp\"\n" +
          points + "[[channel]]\nnumber = 1\ndevice = 1\ntransport = \"tcp-server\"\n",
      "t.toml");
  EXPECT_TRUE(r.station) << r.error;
  return r.station ? *r.station : zelhost::Station{};
}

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
  ASSERT_EQ(plan.blocks.size(), 4u);
  EXPECT_TRUE(same(plan.blocks[0], {ModbusTable::coils, 0, 1}));  // the yk coil is not read
  EXPECT_TRUE(same(plan.blocks[1], {ModbusTable::input_registers, 10, 1}));
  EXPECT_TRUE(same(plan.blocks[2], {ModbusTable::holding_registers, 10, 4}));
  EXPECT_TRUE(same(plan.blocks[3], {ModbusTable::holding_registers, 20, 1}));
  ASSERT_EQ(plan.points.size(), 7u);
  EXPECT_EQ((std::tuple{plan.points[2].block, plan.points[2].offset}), (std::tuple{2, 3}));
  EXPECT_EQ((std::tuple{plan.points[6].block, plan.points[6].offset}), (std::tuple{2, 3}));
  EXPECT_EQ(zelhost::plan_polls(s, 1).blocks.size(), 1u);
}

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
  EXPECT_TRUE(zelhost::register_bit(0x8000, 15));
  EXPECT_FALSE(zelhost::register_bit(0x7FFF, 15));
}

}  // namespace
