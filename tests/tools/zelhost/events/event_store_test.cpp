// SPDX-License-Identifier: MIT
// The event store across a reopen and with files it must refuse, and the event log, which
// offers again after a restart exactly what no reader took.
#include "events/event_store.h"

#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <asio/io_context.hpp>
#include <gtest/gtest.h>

#include <zel/zelmdi.h>

#include "events/event_log.h"
#include "output/output.h"

namespace {

using standin::Family;

class EventStoreFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::path(::testing::TempDir()) /
           ("zelhost-store-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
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
    auto store = zelhost::EventStore::open(path(), error);
    ASSERT_TRUE(store) << error;
    std::vector<zelhost::StoredEvent> records = {{0, 1, Queue::change, 5, false, 0},
                                                 {0, 1, Queue::soe, 5, true, 1700000000123},
                                                 {0, 2, Queue::soe, 6, false, 1700000000456},
                                                 {0, 1, Queue::soe, 7, false, 1700000000789}};
    ASSERT_TRUE(store->add(records, error)) << error;
    EXPECT_LT(records[0].id, records[3].id);
    // Device 1's SOE records up to the first: the change and the other device's stay.
    ASSERT_TRUE(store->remove_through(1, Queue::soe, records[1].id, error)) << error;
  }
  auto store = zelhost::EventStore::open(path(), error);
  ASSERT_TRUE(store) << error;
  std::vector<zelhost::StoredEvent> kept = pending_of(*store);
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
    EXPECT_FALSE(zelhost::EventStore::open(c.path, error)) << c.path;
    EXPECT_EQ(error, "event store " + c.path + ": " + c.message);
  }
}

// The driver's side of the queues: what channel `reader` takes next.
int take_soe(int reader, int devNo) {
  standin::ReaderScope scope(reader);
  int cursor = 0;
  auto *rec = static_cast<const zel_soe_t *>(zel_yx_soe_get2(devNo, &cursor));
  return rec ? rec->iYxNo : -1;
}

TEST_F(EventStoreFile, TheLogForgetsWhatEveryChannelHadWrittenInFull) {
  asio::io_context io;
  zelhost::Output out;
  std::string error;
  {
    standin::Host host;
    host.add_reader(1, 1);  // channels 1 and 3 on device 1, channel 2 on device 2
    host.add_reader(3, 1);
    host.add_reader(2, 2);
    zelhost::EventLog log(io, host, out, {1, 2}, zelhost::EventStore::open(path(), error));
    ASSERT_TRUE(log.restore(error)) << error;
    log.record({{10, true, 1700000000000}, {11, false, 1700000000001}, {12, true, 1700000000002}});
    // Channel 1 has two SOE records written, channel 3 one and a second taken but not
    // written; channel 2 none.
    EXPECT_EQ(take_soe(1, 1), 10);
    EXPECT_EQ(take_soe(1, 1), 11);
    host.confirm(1, 1, standin::Queue::soe, 2);
    EXPECT_EQ(take_soe(3, 1), 10);
    host.confirm(3, 1, standin::Queue::soe, 1);
    EXPECT_EQ(take_soe(3, 1), 11);
    io.poll();
  }
  // Started again: device 1 is offered the two SOE records channel 3 did not have in full
  // and all three changes, device 2 everything.
  standin::Host host;
  host.add_reader(1, 1);
  host.add_reader(2, 2);
  zelhost::EventLog log(io, host, out, {1, 2}, zelhost::EventStore::open(path(), error));
  ASSERT_TRUE(log.restore(error)) << error;
  EXPECT_EQ(take_soe(1, 1), 11);
  EXPECT_EQ(take_soe(1, 1), 12);
  EXPECT_EQ(take_soe(1, 1), -1);
  EXPECT_EQ(take_soe(2, 2), 10);
  EXPECT_EQ(host.device(1)->changes.records.size(), 3u);
  EXPECT_EQ(host.device(2)->soe.records.size(), 3u);
  zel_datetime_t when = standin::stamp_ms_to_datetime(1700000000002);
  zel_datetime_t kept = standin::stamp_ms_to_datetime(
      *reinterpret_cast<const int64_t *>(host.device(1)->soe.records[1].stamp));
  EXPECT_EQ(kept.iMillisecond, when.iMillisecond);
}

}  // namespace
