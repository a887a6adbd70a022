// SPDX-License-Identifier: MIT
// The event store across a reopen, with files it must refuse and with a store of its first
// layout; and the event log, the store as the backlog behind the stand-in's queues: each
// channel offered, after a restart too, exactly what it has not had, in order, however
// many records wait, and a queue over its limit losing its oldest, counted.
#include "events/event_store.h"

#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <asio/io_context.hpp>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <zel/zelmdi.h>

#include "events/event_log.h"
#include "output/output.h"

namespace {

using standin::Queue;
using zelhost::StoredEvent;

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

// Runs SQL on a file as another program would.
void sql(const std::string &file, const char *text) {
  sqlite3 *db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(db, text, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  sqlite3_close(db);
}

// What a reopened store holds.
struct Loaded {
  std::vector<zelhost::StoredQueue> queues;
  std::vector<zelhost::StoredReader> readers;
  std::unique_ptr<zelhost::EventStore> store;
};

Loaded reopen(const std::string &file) {
  Loaded l;
  std::string error;
  l.store = zelhost::EventStore::open(file, error);
  EXPECT_TRUE(l.store) << error;
  if (l.store) {
    EXPECT_TRUE(l.store->load(l.queues, l.readers, error)) << error;
  }
  return l;
}

std::vector<int> yx_numbers(const std::vector<StoredEvent> &records) {
  std::vector<int> out;
  for (const StoredEvent &e : records) out.push_back(e.yx_no);
  return out;
}

TEST_F(EventStoreFile, KeepsRecordsPlacesAndDropsAcrossAReopen) {
  std::string error;
  {
    auto store = zelhost::EventStore::open(path(), error);
    ASSERT_TRUE(store) << error;
    std::vector<StoredEvent> records = {{1, Queue::change, 0, 5, false, 0},
                                        {1, Queue::soe, 0, 5, true, 1700000000123},
                                        {2, Queue::soe, 0, 6, false, 1700000000456},
                                        {1, Queue::soe, 1, 7, false, 1700000000789},
                                        {1, Queue::soe, 2, 8, true, 1700000000999}};
    ASSERT_TRUE(store->add(records, {}, {}, error)) << error;
    // Device 1's first SOE record goes at the limit; channel 4 has had the second as well.
    ASSERT_TRUE(store->add({}, {{1, Queue::soe, 1, 1}}, {}, error)) << error;
    ASSERT_TRUE(store->confirm({{4, 1, Queue::soe, 2}}, {{1, Queue::soe, 2, 0}}, error)) << error;
  }
  auto [queues, readers, store] = reopen(path());
  ASSERT_EQ(queues.size(), 3u);
  auto q = [](const zelhost::StoredQueue &x) {
    return std::tuple{x.device, x.queue, x.first, x.next, x.dropped};
  };
  EXPECT_EQ(q(queues[0]), (std::tuple{1, Queue::change, 0, 1, 0}));
  EXPECT_EQ(q(queues[1]), (std::tuple{1, Queue::soe, 2, 3, 1}));
  EXPECT_EQ(q(queues[2]), (std::tuple{2, Queue::soe, 0, 1, 0}));
  ASSERT_EQ(readers.size(), 1u);
  EXPECT_EQ((std::tuple{readers[0].channel, readers[0].device, readers[0].confirmed}),
            (std::tuple{4, 1, 2}));
  std::vector<StoredEvent> kept;
  ASSERT_TRUE(store->read(1, Queue::soe, 0, 10, kept, error)) << error;
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ((std::tuple{kept[0].seq, kept[0].yx_no, kept[0].state, kept[0].stamp_ms}),
            (std::tuple{2, 8, true, 1700000000999}));
}

TEST_F(EventStoreFile, RefusesFilesItCannotUse) {
  std::ofstream(path("text.db")) << "not a database at all, and long enough to look like one\n";
  sql(path("other.db"), "CREATE TABLE accounts (x)");
  sql(path("later.db"),
      "PRAGMA application_id = 2053467240; PRAGMA user_version = 3; "
      "CREATE TABLE records (x)");
  struct Case {
    std::string path;
    std::string message;
  };
  const Case cases[] = {
      {path("text.db"), "damaged or not a database (file is not a database)"},
      {path("other.db"), "a database of something else, not an event store"},
      {path("later.db"), "written by a later zelhost (layout 3; this one reads up to 2)"},
      {path("missing/events.db"), "unable to open database file"},
      {dir_.string(), "unable to open database file"},
  };
  for (const Case &c : cases) {
    std::string error;
    EXPECT_FALSE(zelhost::EventStore::open(c.path, error)) << c.path;
    EXPECT_EQ(error, "event store " + c.path + ": " + c.message);
  }
}

// What opening the store says in a process that may write only where the permissions let
// it (root's child gives up root for it).
std::string open_unprivileged(const std::string &file) {
  int p[2];
  if (::pipe(p) != 0) return "no pipe";
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(p[0]);
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(2);
    std::string error;
    std::string said = zelhost::EventStore::open(file, error) ? "opened" : error;
    ssize_t n = ::write(p[1], said.data(), said.size());
    ::_exit(n == static_cast<ssize_t>(said.size()) ? 0 : 1);
  }
  ::close(p[1]);
  std::string said;
  char buf[512];
  for (ssize_t n; (n = ::read(p[0], buf, sizeof buf)) > 0;)
    said.append(buf, static_cast<size_t>(n));
  ::close(p[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return said;
}

TEST_F(EventStoreFile, AStoreItCannotWriteSaysSo) {
  struct Case {
    const char *folder;
    mode_t folder_mode, file_mode;
    std::string said;  // after "event store PATH: "
  };
  const Case cases[] = {
      {"read-only-file", 0777, 0444, "read-only: zelhost cannot write it (check its permissions)"},
      {"read-only-folder", 0555, 0666,
       "its folder " + (dir_ / "read-only-folder").string() +
           " cannot be written: the store keeps its -wal, -shm and .lock files there"},
  };
  for (const Case &c : cases) {
    std::filesystem::create_directories(dir_ / c.folder);
    std::string file = (dir_ / c.folder / "events.db").string();
    std::string error;
    ASSERT_TRUE(zelhost::EventStore::open(file, error)) << error;  // made, and closed again
    ASSERT_EQ(::chmod(file.c_str(), c.file_mode), 0);
    ASSERT_EQ(::chmod((dir_ / c.folder).c_str(), c.folder_mode), 0);
    EXPECT_EQ(open_unprivileged(file), "event store " + file + ": " + c.said);
    ::chmod((dir_ / c.folder).c_str(), 0755);
  }
}

// The first layout numbered records across every queue; they come over numbered per
// queue in the order they came, for every channel.
TEST_F(EventStoreFile, TakesOverAStoreOfTheFirstLayout) {
  sql(path(),
      "PRAGMA application_id = 2053467240; PRAGMA user_version = 1;"
      "CREATE TABLE pending (id INTEGER PRIMARY KEY AUTOINCREMENT, device INTEGER NOT NULL, "
      "queue INTEGER NOT NULL, yx_no INTEGER NOT NULL, state INTEGER NOT NULL, "
      "stamp_ms INTEGER NOT NULL);"
      "INSERT INTO pending VALUES (3, 1, 1, 30, 1, 100), (5, 1, 0, 31, 0, 0), "
      "(8, 1, 1, 32, 0, 101), (9, 2, 1, 33, 1, 102), (12, 1, 1, 34, 1, 103);");
  auto [queues, readers, store] = reopen(path());
  ASSERT_EQ(queues.size(), 3u);
  EXPECT_EQ((std::tuple{queues[1].device, queues[1].queue, queues[1].first, queues[1].next}),
            (std::tuple{1, Queue::soe, 0, 3}));
  EXPECT_TRUE(readers.empty());
  std::vector<StoredEvent> soe;
  std::string error;
  ASSERT_TRUE(store->read(1, Queue::soe, 0, 10, soe, error)) << error;
  EXPECT_EQ(yx_numbers(soe), (std::vector<int>{30, 32, 34}));
  EXPECT_EQ(soe[2].seq, 2);
}

// --- the event log -----------------------------------------------------------------------

// What channel `reader` takes next from a device's SOE queue: the yx number, or -1.
int take_soe(int reader, int devNo) {
  standin::ReaderScope scope(reader);
  int cursor = 0;
  auto *rec = static_cast<const zel_soe_t *>(zel_yx_soe_get2(devNo, &cursor));
  return rec ? rec->iYxNo : -1;
}

// Every SOE record the reader is offered, and then all confirmed as written.
std::vector<int> drain_soe(standin::Host &host, int reader, int devNo) {
  std::vector<int> got;
  for (int no; (no = take_soe(reader, devNo)) >= 0;) got.push_back(no);
  host.confirm(reader, devNo, Queue::soe, host.position(reader, devNo, Queue::soe).next);
  return got;
}

class Log : public EventStoreFile {
 protected:
  // A host with channels 1 and 3 on device 1, channel 2 on device 2, and its log on the
  // store; gone before the next.
  zelhost::EventLog &start(size_t window = 4096, int64_t limit = 1000000) {
    log_.reset();
    host_.reset();  // the current host is the latest made: the old one goes first
    host_ = std::make_unique<standin::Host>();
    host_->set_queue_capacity(window);
    host_->add_reader(1, 1);
    host_->add_reader(3, 1);
    host_->add_reader(2, 2);
    std::string error;
    log_ = std::make_unique<zelhost::EventLog>(io_, *host_, out_, std::vector<int>{1, 2},
                                               zelhost::EventStore::open(path(), error), limit);
    EXPECT_TRUE(log_->restore(error)) << error;
    return *log_;
  }
  // The handlers the log posted run.
  void settle() {
    io_.restart();
    io_.poll();
  }
  void TearDown() override {
    log_.reset();
    host_.reset();
    EventStoreFile::TearDown();
  }
  // Changes of yx numbers first to first + n - 1.
  static std::vector<zelhost::YxChange> changes(int first, int n) {
    std::vector<zelhost::YxChange> c;
    for (int i = 0; i < n; ++i) c.push_back({first + i, i % 2 == 0, 1700000000000 + i});
    return c;
  }

  asio::io_context io_;
  zelhost::Output out_;
  std::unique_ptr<standin::Host> host_;
  std::unique_ptr<zelhost::EventLog> log_;
};

TEST_F(Log, AfterARestartEachChannelIsOfferedWhatItHadNotHadWrittenInFull) {
  start().record(changes(10, 3));
  // Channel 1 has two SOE records written; channel 3 one, and a second taken but not
  // written; channel 2 none.
  EXPECT_EQ(take_soe(1, 1), 10);
  EXPECT_EQ(take_soe(1, 1), 11);
  host_->confirm(1, 1, Queue::soe, 2);
  EXPECT_EQ(take_soe(3, 1), 10);
  host_->confirm(3, 1, Queue::soe, 1);
  EXPECT_EQ(take_soe(3, 1), 11);
  settle();

  start();
  EXPECT_EQ(drain_soe(*host_, 1, 1), (std::vector<int>{12}));
  EXPECT_EQ(drain_soe(*host_, 3, 1), (std::vector<int>{11, 12}));
  EXPECT_EQ(drain_soe(*host_, 2, 2), (std::vector<int>{10, 11, 12}));
  settle();
  // What every channel of device 1 had is gone; its changes wait for all.
  EXPECT_EQ(log_->status_line(),
            "event store: 6 record(s) waiting, 0 dropped at the limit of 1000000 a queue");
  start();
  EXPECT_EQ(drain_soe(*host_, 1, 1), std::vector<int>{});
  EXPECT_EQ(drain_soe(*host_, 2, 2), std::vector<int>{});
}

// A window of 16 on 1,000 records: the channels read the rest from the store, in order,
// after a restart too.
TEST_F(Log, RecordsBeyondTheWindowWaitInTheStore) {
  zelhost::EventLog &log = start(16);
  for (int batch = 0; batch < 10; ++batch) log.record(changes(batch * 100, 100));
  EXPECT_EQ(host_->device(1)->soe.records.size(), 16u);
  std::vector<int> expected;
  for (int no = 0; no < 1000; ++no) expected.push_back(no);
  std::vector<int> first = drain_soe(*host_, 1, 1);
  EXPECT_EQ(first, expected);
  EXPECT_EQ(host_->dropped(1, Queue::soe), 0u);
  // Channel 3 takes half and has it written; after a restart it gets the other half.
  for (int i = 0; i < 500; ++i) take_soe(3, 1);
  host_->confirm(3, 1, Queue::soe, 500);
  settle();
  start(16);
  std::vector<int> rest = drain_soe(*host_, 3, 1);
  EXPECT_EQ(rest, std::vector<int>(expected.begin() + 500, expected.end()));
  EXPECT_EQ(drain_soe(*host_, 1, 1), std::vector<int>{});
}

TEST_F(Log, AQueueOverItsLimitLosesItsOldestCounted) {
  zelhost::EventLog &log = start(16, 100);
  log.record(changes(0, 60));
  log.record(changes(60, 90));  // 50 too many in each of the four queues
  EXPECT_EQ(log.status_line(),
            "event store: 400 record(s) waiting, 200 dropped at the limit of 100 a queue");
  std::vector<int> newest;
  for (int no = 50; no < 150; ++no) newest.push_back(no);
  EXPECT_EQ(drain_soe(*host_, 1, 1), newest);
  EXPECT_EQ(drain_soe(*host_, 3, 1), newest);
  settle();
  start(16, 100);  // the count is the store's
  EXPECT_EQ(log_->status_line(),
            "event store: 300 record(s) waiting, 200 dropped at the limit of 100 a queue");
}

}  // namespace
