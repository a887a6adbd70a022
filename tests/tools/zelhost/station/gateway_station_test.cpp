// SPDX-License-Identifier: MIT
// The gateway's keys of the station file: the example gateway with every mapping kind,
// what runs of mapped points expand into, and one clear message for each mistake (rows of
// the station file test's BrokenFile, built into the same test program).
#include <string>

#include <gtest/gtest.h>

#include "broken_station.h"
#include "station/station.h"

namespace {

using standin::Family;
using zelhost::ModbusTable;
using zelhost::parse_station;
using zelhost::Point;
using zelhost::ValueType;
using zelhost::WordOrder;
using zhtest::Broken;
using zhtest::BrokenFile;

constexpr const char *kHead =
    "[task]\nname = \"t\"\nhandle = 1\n"
    "[[source]]\nname = \"dev\"\nkind = \"modbus-tcp\"\nport = 5020\n";
// Comes last so that its length does not move the lines under test. A station without a channel is
// refused, so these texts need one.
constexpr const char *kChannel =
    "[[channel]]\nnumber = 1\ndevice = 1\ntransport = \"tcp-server\"\nport = 0\n";

// The middle must end with a line break, or its last line would run into [[channel]].
std::string with(const std::string &middle) { return kHead + middle + kChannel; }

// The expected values are those of the example file itself, so an edit to its points, their order
// or its sources has to be made here too.
TEST(GatewayStation, TheExampleGatewayParsesWithEveryMappingKind) {
  zelhost::StationResult r = zelhost::read_station_file(ZELHOST_GATEWAY_EXAMPLE);
  ASSERT_TRUE(r.station) << r.error;
  const zelhost::Station &s = *r.station;
  ASSERT_EQ(s.sources.size(), 2u);
  EXPECT_EQ(s.sources[1].kind, zelhost::SourceKind::modbus_rtu);
  EXPECT_EQ(s.sources[1].parity, 'E');
  EXPECT_EQ(s.event_store, "gateway-events.db");
  EXPECT_EQ(s.event_store_limit, 1000000);
  const auto &yc = points(s, Family::yc);
  // Indices up to 8 follow, so the size is asserted first and the test stops here if it differs.
  ASSERT_EQ(yc.size(), 9u);
  EXPECT_EQ(yc[2].source->address, 2);  // a run of int16 moves on by one register
  EXPECT_EQ(yc[4].source->word_order, WordOrder::low_first);
  EXPECT_DOUBLE_EQ(yc[5].source->offset, -40.0);
  // One point is unsigned and its neighbour is not, so a reader that gave both the same answer
  // would fail here.
  EXPECT_TRUE(yc[4].source->wire_unsigned);
  EXPECT_FALSE(yc[5].source->wire_unsigned);
  // A point may go without a device: yc[7] has no source, and yc[8] is marked fixed.
  EXPECT_FALSE(yc[7].source);
  EXPECT_TRUE(yc[8].fixed);
  const auto &yx = points(s, Family::yx);
  // From bit 0 at yx[8] the bit goes up by one a point, so seven points on, yx[15] has bit 7.
  EXPECT_EQ(yx[8].source->bit, 0);
  EXPECT_EQ(yx[15].source->bit, 7);
  EXPECT_TRUE(yx.back().source->invert);
  const auto &dd = points(s, Family::dd);
  EXPECT_EQ(dd[1].source->address, 42);  // a run of 32-bit counters moves on by two
  const auto &yk = points(s, Family::yk);
  // A tuple compares related fields in one check, so that a failure shows them together. This
  // point pulses for 300 ms and has a separate address for open, 11.
  EXPECT_EQ((std::tuple{yk[1].source->pulse_ms, yk[1].source->open_address}),
            (std::tuple{300, 11}));
  // Here one register serves both commands, told apart by the value: 1 for close, 2 for open.
  EXPECT_EQ(yk[2].source->table, ModbusTable::holding_registers);
  EXPECT_EQ((std::tuple{yk[2].source->close_value, yk[2].source->open_value}), (std::tuple{1, 2}));
}

// The bits of a run are counted on across registers of 16. Point k sits at position 14 + k,
// counted from bit 0 of register 7, so its register is 7 + (14 + k) / 16 and its bit is (14 + k) %
// 16. per_group shapes the groups and has no part in this.
TEST(GatewayStation, RunsOfRegisterBitsCrossIntoTheNextRegister) {
  zelhost::StationResult r = parse_station(
      with("[[yx]]\nappno = 0\ngroup = 0\ncount = 20\nper_group = 8\nsource = \"dev\"\n"
           "table = \"input-registers\"\naddress = 7\nbit = 14\n"
           "[[yk]]\nappno = 0\ngroup = 0\ncount = 2\nsource = \"dev\"\ntable = \"coils\"\n"
           "address = 3\npulse_ms = 100\nopen_address = 9\n"),
      "t.toml");
  ASSERT_TRUE(r.station) << r.error;
  const auto &yx = points(*r.station, Family::yx);
  EXPECT_EQ((std::tuple{yx[1].source->address, yx[1].source->bit}), (std::tuple{7, 15}));
  EXPECT_EQ((std::tuple{yx[2].source->address, yx[2].source->bit}), (std::tuple{8, 0}));
  // Position 14 + 19 = 33, which is 2 * 16 + 1: two registers on from 7, bit 1.
  EXPECT_EQ((std::tuple{yx[19].source->address, yx[19].source->bit}), (std::tuple{9, 1}));
  // Both addresses of a telecontrol count up with the run: address goes 3, 4 and open_address 9,
  // 10.
  const Point &second = points(*r.station, Family::yk)[1];
  EXPECT_EQ((std::tuple{second.source->address, second.source->open_address}), (std::tuple{4, 10}));
  EXPECT_EQ(second.source->line, 23);
}

constexpr const char *kYc = "[[yc]]\nappno = 0\ngroup = 0\nsource = \"dev\"\n";  // line 8

// The whole message is compared, position included. A bad value is reported at the value, a key
// that does not belong at the key, and a missing key at the header of its table, as the missing
// bit is at 8:1. A float32 takes two registers: one at 65535 reaches 65536, and two from 65533
// fill 65533 to 65536. The single point is reported at its address, the run at its count. The keys
// listed as expected depend on the point, so word_order is absent for one word and present for a
// dd.
INSTANTIATE_TEST_SUITE_P(
    GatewayStation, BrokenFile,
    ::testing::Values(
        Broken{"a source nobody gave",
               with("[[yc]]\nappno = 0\ngroup = 0\nsource = \"meter\"\n"
                    "table = \"holding-registers\"\naddress = 0\n"),
               "bad.toml:11:10: yc[1].source: expected the name of a [[source]], got \"meter\""},
        Broken{"telemetry from coils", with(kYc + std::string("table = \"coils\"\naddress = 0\n")),
               "bad.toml:12:9: yc[1].table: expected \"input-registers\" or \"holding-registers\" "
               "for a yc point, got \"coils\""},
        Broken{"telecontrol to discrete inputs",
               with("[[yk]]\nappno = 0\ngroup = 0\nsource = \"dev\"\n"
                    "table = \"discrete-inputs\"\naddress = 0\n"),
               "bad.toml:12:9: yk[1].table: expected \"coils\" or \"holding-registers\" (a "
               "telecontrol writes) for a yk point, got \"discrete-inputs\""},
        Broken{"a type the family cannot take",
               with("[[dd]]\nappno = 0\ngroup = 0\nsource = \"dev\"\n"
                    "table = \"holding-registers\"\naddress = 0\ntype = \"float32\"\n"),
               "bad.toml:14:8: dd[1].type: expected one of \"uint32\", got \"float32\""},
        Broken{"a register bit without its bit",
               with("[[yx]]\nappno = 0\ngroup = 0\nsource = \"dev\"\n"
                    "table = \"holding-registers\"\naddress = 0\n"),
               "bad.toml:8:1: yx[1].bit: missing; expected an integer from 0 to 15"},
        Broken{"a bit of a coil",
               with("[[yx]]\nappno = 0\ngroup = 0\nsource = \"dev\"\n"
                    "table = \"coils\"\naddress = 0\nbit = 3\n"),
               "bad.toml:14:7: yx[1].bit: expected no bit: coils and discrete inputs are bits "
               "already"},
        Broken{"a word order for one word",
               with(kYc + std::string("table = \"holding-registers\"\naddress = 0\n"
                                      "word_order = \"low-first\"\n")),
               "bad.toml:14:1: yc[1].word_order: unknown key; expected one of address, appno, "
               "count, group, offset, order, per_group, scale, source, table, type, unsigned, "
               "value"},
        Broken{"unsigned for a counter",
               with("[[dd]]\nappno = 0\ngroup = 0\nsource = \"dev\"\n"
                    "table = \"holding-registers\"\naddress = 0\nunsigned = true\n"),
               "bad.toml:14:1: dd[1].unsigned: unknown key; expected one of address, appno, "
               "count, group, order, per_group, source, table, type, value, word_order"},
        Broken{"a mapping key without a source",
               with("[[yc]]\nappno = 0\ngroup = 0\naddress = 4\n"),
               "bad.toml:11:11: yc[1].address: expected a source too: only a point with a "
               "source has it"},
        Broken{"a value for a mapped point",
               with(kYc + std::string("table = \"holding-registers\"\naddress = 0\nvalue = 5\n")),
               "bad.toml:14:9: yc[1].value: not for a point with a source: the device supplies "
               "it"},
        Broken{"a mapped telecontrol with a simulated answer",
               with("[[yk]]\nappno = 0\ngroup = 0\nsource = \"dev\"\ntable = \"coils\"\n"
                    "address = 0\nanswer = \"failure\"\n"),
               "bad.toml:14:10: yk[1].answer: not for a point with a source: the device "
               "supplies it"},
        Broken{"a float in the last register",
               with(kYc + std::string("table = \"holding-registers\"\naddress = 65535\n"
                                      "type = \"float32\"\n")),
               "bad.toml:13:11: yc[1].address: expected holding registers up to 65535, the point "
               "reaches 65536"},
        Broken{"a run beyond the last register",
               with("[[yc]]\nappno = 0\ngroup = 0\ncount = 2\nsource = \"dev\"\n"
                    "table = \"holding-registers\"\naddress = 65533\ntype = \"float32\"\n"),
               "bad.toml:11:9: yc[1].count: expected holding registers up to 65535, the points "
               "reach 65536"},
        Broken{"open_address without a pulse",
               with("[[yk]]\nappno = 0\ngroup = 0\nsource = \"dev\"\ntable = \"coils\"\n"
                    "address = 0\nopen_address = 1\n"),
               "bad.toml:14:16: yk[1].open_address: expected pulse_ms too: open pulses this coil"},
        Broken{"a source name twice",
               kHead +
                   std::string("[[source]]\nname = \"dev\"\nkind = \"modbus-rtu\"\n"
                               "path = \"/dev/ttyS0\"\n") +
                   kChannel,
               "bad.toml:9:8: source[2].name: source \"dev\" is already given at line 4"},
        Broken{"an RTU unit beyond 247",
               "[task]\nname = \"t\"\nhandle = 1\n[[source]]\nname = \"r\"\n"
               "kind = \"modbus-rtu\"\npath = \"/dev/ttyS0\"\nunit = 248\n" +
                   std::string(kChannel),
               "bad.toml:8:8: source[1].unit: expected an integer from 1 to 247, got 248"},
        Broken{"an event store without a path", with("[event_store]\npath = \"\"\n"),
               "bad.toml:9:8: event_store.path: expected the path of the event store file"},
        Broken{"an event store that keeps no record",
               with("[event_store]\npath = \"e.db\"\nmax_records = 0\n"),
               "bad.toml:10:15: event_store.max_records: expected an integer from 1 to "
               "1000000000, got 0"}),
    kztest::CaseName());

}  // namespace
