// SPDX-License-Identifier: MIT
// The gateway's parts in-process: which requests a poll makes, register words to values,
// the event store across a reopen and with files it must refuse, and the event log, which
// offers again after a restart exactly what no reader took.
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <asio/io_context.hpp>
#include <gtest/gtest.h>

#include <zel/zelmdi.h>

#include "event_log.h"
#include "event_store.h"
#include "poll_plan.h"
#include "register_codec.h"
#include "station.h"

namespace {

using standin::Family;
using zelhost::ModbusTable;
using zelhost::ReadBlock;
using zelhost::ValueType;
using zelhost::WordOrder;

// Wraps the given entries in a minimal station and runs it through the real parser, so the tests
// plan from the same expanded points as a station file gives. Source "a" has index 0 and "b" index
// 1, the numbers plan_polls takes. The points must stand before the channel only because the text
// is joined in that order.
zelhost::Station station_of(const std::string &points) {
  zelhost::StationResult r = zelhost::parse_station(
      "[task]\nname = \"t\"\nhandle = 1\n"
      "[[source]]\nname = \"a\"\nkind = \"modbus-tcp\"\n"
      "[[source]]\nname = \"b\"\nkind = \"modbus-tcp\"\n" +
          points + "[[channel]]\nnumber = 1\ndevice = 1\ntransport = \"tcp-server\"\n",
      "t.toml");
  EXPECT_TRUE(r.station) << r.error;
  // A parse error has already failed the test above; the empty station lets the caller go on
  // without dereferencing an empty optional.
  return r.station ? *r.station : zelhost::Station{};
}

// One telemetry entry whose group equals its appno. With per_group = 1 a run puts each of its
// points in a group of its own, so entries with different numbers do not compete for a place in a
// group.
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
  // The second argument is the index of the source in the station, here "a"; the yc entry on "b"
  // must not show up in this plan.
  zelhost::PollPlan plan = zelhost::plan_polls(s, 0);
  // The checks go by index, so they also fix the order of the requests: coils, input registers,
  // holding registers, and rising addresses within a table. Registers 10, 11-12 and 13 make one
  // request of 4; 14 to 19 belong to no point, so 20 gets its own.
  ASSERT_EQ(plan.blocks.size(), 4u);
  EXPECT_TRUE(same(plan.blocks[0], {ModbusTable::coils, 0, 1}));  // the yk coil is not read
  EXPECT_TRUE(same(plan.blocks[1], {ModbusTable::input_registers, 10, 1}));
  EXPECT_TRUE(same(plan.blocks[2], {ModbusTable::holding_registers, 10, 4}));
  EXPECT_TRUE(same(plan.blocks[3], {ModbusTable::holding_registers, 20, 1}));
  // Five yc points of source "a" and its two yx points, in that order. The yk point has no entry,
  // as it is written and not polled.
  ASSERT_EQ(plan.points.size(), 7u);
  // Point 2 is the yc at register 13 and point 6 the yx on bit 3 of the same register. Both are
  // found at offset 13 - 10 = 3 of block 2, so one read serves two families.
  EXPECT_EQ((std::tuple{plan.points[2].block, plan.points[2].offset}), (std::tuple{2, 3}));
  EXPECT_EQ((std::tuple{plan.points[6].block, plan.points[6].offset}), (std::tuple{2, 3}));
  EXPECT_EQ(zelhost::plan_polls(s, 1).blocks.size(), 1u);
}

TEST(PollPlan, ARequestReadsAtMost125Registers) {
  // 100 floats from register 0: 200 registers in two requests, no float split between them.
  zelhost::Station s = station_of(yc(0, "a", "input-registers", 0, "float32", 100));
  zelhost::PollPlan plan = zelhost::plan_polls(s, 0);
  // 125 registers would hold 62 and a half floats, so the first request stops at 62 * 2 = 124. The
  // other 38 floats take 76 registers from address 124.
  ASSERT_EQ(plan.blocks.size(), 2u);
  EXPECT_TRUE(same(plan.blocks[0], {ModbusTable::input_registers, 0, 124}));
  EXPECT_TRUE(same(plan.blocks[1], {ModbusTable::input_registers, 124, 76}));
  // Point 62 is the first float of the second request: its register 124 less the block's start 124
  // gives offset 0.
  EXPECT_EQ((std::tuple{plan.points[62].block, plan.points[62].offset}), (std::tuple{1, 0}));
}

struct Decoded {
  const char *why;
  // In the order the registers are read, lowest address first. The 16-bit types use the first
  // word, and the second is a filler of 0.
  uint16_t words[2];
  ValueType type;
  WordOrder order;
  double value;
};

TEST(RegisterCodec, WordsBecomeValuesByTypeAndWordOrder) {
  // The same words 1 and 2 give 1 * 65536 + 2 = 65538 with the high word first and 2 * 65536 + 1 =
  // 131073 with the low word first. The float expected for 0x40490FDB is the single-precision
  // value widened to double; more digits of pi would not compare equal.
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
  // Bit 15 is the top bit of the register: 0x8000 has it alone, 0x7FFF has all the others.
  EXPECT_TRUE(zelhost::register_bit(0x8000, 15));
  EXPECT_FALSE(zelhost::register_bit(0x7FFF, 15));
}

class EventStoreFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep runs and tests that share the temporary directory out
    // of each other's files.
    dir_ = std::filesystem::path(::testing::TempDir()) /
           ("zelhost-store-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A directory left by an earlier run with the same process id could hold an events.db, whose
    // records would then count as pending.
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string path(const char *name = "events.db") { return (dir_ / name).string(); }
  std::filesystem::path dir_;
};

std::vector<zelhost::StoredEvent> pending_of(zelhost::EventStore &store) {
  std::vector<zelhost::StoredEvent> out;
  std::string error;
  EXPECT_TRUE(store.pending(out, error)) << error;
  return out;
}

TEST_F(EventStoreFile, KeepsRecordsAcrossAReopenUntilRemoved) {
  using standin::Queue;
  std::string error;
  {
    // The inner scope destroys this store before the file is opened again, so what is found later
    // was read from disk.
    auto store = zelhost::EventStore::open(path(), error);
    ASSERT_TRUE(store) << error;
    std::vector<zelhost::StoredEvent> records = {{0, 1, Queue::change, 5, false, 0},
                                                 {0, 1, Queue::soe, 5, true, 1700000000123},
                                                 {0, 2, Queue::soe, 6, false, 1700000000456},
                                                 {0, 1, Queue::soe, 7, false, 1700000000789}};
    ASSERT_TRUE(store->add(records, error)) << error;
    // The records go in with id 0; add fills in rising ids, which remove_through needs as its
    // limit.
    EXPECT_LT(records[0].id, records[3].id);
    // Device 1's SOE records up to the first: the change and the other device's stay.
    ASSERT_TRUE(store->remove_through(1, Queue::soe, records[1].id, error)) << error;
  }
  auto store = zelhost::EventStore::open(path(), error);
  ASSERT_TRUE(store) << error;
  std::vector<zelhost::StoredEvent> kept = pending_of(*store);
  // Four records less the one removed, oldest first: points 5, 6 and 7.
  ASSERT_EQ(kept.size(), 3u);
  EXPECT_EQ((std::tuple{kept[0].device, kept[0].queue, kept[0].yx_no}),
            (std::tuple{1, Queue::change, 5}));
  EXPECT_EQ((std::tuple{kept[1].device, kept[1].stamp_ms}), (std::tuple{2, 1700000000456}));
  EXPECT_EQ((std::tuple{kept[2].yx_no, kept[2].state}), (std::tuple{7, false}));
}

TEST_F(EventStoreFile, RefusesFilesItCannotUse) {
  std::ofstream(path("text.db")) << "not a database at all, and long enough to look like one\n";
  sqlite3 *db = nullptr;
  ASSERT_EQ(sqlite3_open(path("other.db").c_str(), &db), SQLITE_OK);
  // SQLite writes nothing to a new file until something is stored; the table makes this a valid
  // database with a foreign schema.
  ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE accounts (x)", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  struct Case {
    std::string path;
    std::string message;
  };
  const Case cases[] = {
      {path("text.db"), "damaged or not a database (file is not a database)"},
      {path("other.db"), "a database of something else, not an event store"},
      {path("missing/events.db"), "unable to open database file"},
      {dir_.string(), "unable to open database file"},
  };
  for (const Case &c : cases) {
    std::string error;
    // The message must match whole, path included, since it is what the user gets to find the
    // file.
    EXPECT_FALSE(zelhost::EventStore::open(c.path, error)) << c.path;
    EXPECT_EQ(error, "event store " + c.path + ": " + c.message);
  }
}

// The driver's side of the queues: what a reader with this cursor takes next.
int take_soe(int devNo, int &cursor) {
  auto *rec = static_cast<const zel_soe_t *>(zel_yx_soe_get2(devNo, &cursor));
  return rec ? rec->iYxNo : -1;
}

TEST_F(EventStoreFile, TheLogForgetsWhatAReaderTookOnceThePassIsOver) {
  asio::io_context io;
  zelhost::Output out;
  std::string error;
  {
    // Declared before the log, so the log, which is given a reference to it, is destroyed first.
    standin::Host host;
    zelhost::EventLog log(io, host, out, {1, 2}, zelhost::EventStore::open(path(), error));
    ASSERT_TRUE(log.restore(error)) << error;
    log.record({{10, true, 1700000000000}, {11, false, 1700000000001}, {12, true, 1700000000002}});
    // Device 1's reader takes two SOE records; device 2's takes none.
    int cursor = 0;
    EXPECT_EQ(take_soe(1, cursor), 10);
    EXPECT_EQ(take_soe(1, cursor), 11);
    // Runs the handlers that are ready, without blocking. This ends the pass: the two records
    // taken leave the store here, before the log is destroyed.
    io.poll();
  }
  // Started again: device 1 is offered its third SOE record and all three changes,
  // device 2 everything.
  standin::Host host;
  // The host is new and its queues start empty, so the records found below can only come from the
  // store.
  zelhost::EventLog log(io, host, out, {1, 2}, zelhost::EventStore::open(path(), error));
  ASSERT_TRUE(log.restore(error)) << error;
  int c1 = 0, c2 = 0;
  EXPECT_EQ(take_soe(1, c1), 12);
  EXPECT_EQ(take_soe(1, c1), -1);
  EXPECT_EQ(take_soe(2, c2), 10);
  // Taking SOE records does not touch the change queue, so device 1 still has all three changes.
  EXPECT_EQ(host.device(1)->changes.records.size(), 3u);
  EXPECT_EQ(host.device(2)->soe.records.size(), 3u);
  zel_datetime_t when = standin::stamp_ms_to_datetime(1700000000002);
  // The queued record carries its stamp as 64-bit milliseconds. Both sides go through the same
  // conversion, and the millisecond part, 2, shows that the stamp came back from the store.
  zel_datetime_t kept = standin::stamp_ms_to_datetime(
      *reinterpret_cast<const int64_t *>(host.device(1)->soe.records[0].stamp));
  EXPECT_EQ(kept.iMillisecond, when.iMillisecond);
}

}  // namespace
