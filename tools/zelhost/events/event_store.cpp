// SPDX-License-Identifier: MIT
#include "events/event_store.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <type_traits>
#include <utility>

#include <fmt/format.h>
#include <sys/file.h>
#include <sys/stat.h>

namespace zelhost {

namespace {

// Keeps event records, queue counters, channel places and point states in one SQLite file beside a
// lock file. open() checks the file, takes the lock, turns on write-ahead logging and migrates the
// layout, in that order, before a store is handed out. After that add() and confirm() each run as
// one transaction and delete through the shared forget(), while load(), states() and read() only
// query. A queue's next number has its own table, so numbering goes on even when its records are
// gone. Failures come back as false or null with a text in `error`.
constexpr int kApplicationId = 0x7a656c68;  // marks the file as an event store of this program
// 1: one table of pending records, numbered across every queue.
// 2: records numbered per queue, the queues' next numbers and drops, the channels' places,
//    the points' last states.
constexpr int kLayout = 2;

// Run at each open, so every statement must tolerate tables that exist. The key (device, queue,
// seq) is also the storage order of the records, which lets reads from a number on and deletes
// below one walk a single range.
constexpr const char *kTables =
    "CREATE TABLE IF NOT EXISTS records ("
    "device INTEGER NOT NULL, queue INTEGER NOT NULL, seq INTEGER NOT NULL, "
    "yx_no INTEGER NOT NULL, state INTEGER NOT NULL, stamp_ms INTEGER NOT NULL, "
    "PRIMARY KEY (device, queue, seq)) WITHOUT ROWID;"
    "CREATE TABLE IF NOT EXISTS queues ("
    "device INTEGER NOT NULL, queue INTEGER NOT NULL, next_seq INTEGER NOT NULL, "
    "dropped INTEGER NOT NULL DEFAULT 0, PRIMARY KEY (device, queue)) WITHOUT ROWID;"
    "CREATE TABLE IF NOT EXISTS readers ("
    "channel INTEGER NOT NULL, device INTEGER NOT NULL, queue INTEGER NOT NULL, "
    "confirmed INTEGER NOT NULL, PRIMARY KEY (channel, device, queue)) WITHOUT ROWID;"
    "CREATE TABLE IF NOT EXISTS states ("
    "appno INTEGER PRIMARY KEY, place TEXT NOT NULL, state INTEGER NOT NULL);";

// The first layout's records, numbered in each queue in the order they came.
constexpr const char *kFromFirstLayout =
    "INSERT INTO records (device, queue, seq, yx_no, state, stamp_ms) "
    "SELECT device, queue, row_number() OVER (PARTITION BY device, queue ORDER BY id) - 1, "
    "yx_no, state, stamp_ms FROM pending;"
    "INSERT INTO queues (device, queue, next_seq) "
    "SELECT device, queue, count(*) FROM pending GROUP BY device, queue;"
    "DROP TABLE pending;";

// A prepared statement, finalised when it goes out of scope.
class Statement {
  template <typename V>
  void bind_value(int i, const V &v) {
    // Text stays text; other types, such as int, are widened to the 64-bit integer SQLite stores.
    if constexpr (std::is_same_v<V, std::string>)
      bind(i, v);
    else
      bind(i, static_cast<int64_t>(v));
  }

 public:
  // A failed prepare leaves the pointer null, which the bool operator reports. Only the first
  // statement of the text is compiled, so scripts of several go through exec() instead.
  Statement(sqlite3 *db, const char *sql) { sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr); }
  ~Statement() { sqlite3_finalize(stmt_); }
  // A copy would finalise the same statement twice.
  Statement(const Statement &) = delete;
  Statement &operator=(const Statement &) = delete;
  explicit operator bool() const { return stmt_ != nullptr; }
  sqlite3_stmt *get() const { return stmt_; }
  int step() { return sqlite3_step(stmt_); }
  // Columns count from 0, whereas the parameters of bind() count from 1.
  int64_t column(int i) { return sqlite3_column_int64(stmt_, i); }
  void bind(int i, int64_t v) { sqlite3_bind_int64(stmt_, i, v); }
  void bind(int i, const std::string &v) {
    // SQLITE_TRANSIENT makes SQLite take its own copy, so the string need not outlive the call.
    sqlite3_bind_text(stmt_, i, v.c_str(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
  }
  // Binds the values from parameter 1 on, runs the statement and resets it.
  template <typename... Values>
  bool run(const Values &...values) {
    if (!stmt_) return false;
    // The fold below runs left to right and raises i before each use, so the first value lands on
    // parameter 1.
    int i = 0;
    (bind_value(++i, values), ...);
    bool done = step() == SQLITE_DONE;
    // Without the reset the next run() in a loop could not bind its values. The outcome is taken
    // before it.
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
    return done;
  }

 private:
  sqlite3_stmt *stmt_ = nullptr;
};

// The single integer a pragma answers, or -1.
int64_t pragma_value(sqlite3 *db, const char *sql) {
  // A statement that fails to prepare or gives no row also answers -1.
  Statement st(db, sql);
  return st && st.step() == SQLITE_ROW ? st.column(0) : -1;
}

// "ok", or what the check found first.
std::string quick_check(sqlite3 *db) {
  // Stops at the first problem. A file that is no database fails at the prepare or the step, and
  // SQLite's own message is returned then.
  Statement st(db, "PRAGMA quick_check(1)");
  if (!st || st.step() != SQLITE_ROW) return sqlite3_errmsg(db);
  const unsigned char *text = sqlite3_column_text(st.get(), 0);
  return text ? reinterpret_cast<const char *>(text) : "no answer";
}

// These codes are stored in the file and queue_of() reads them back, so the two must change
// together and existing files depend on them.
int queue_code(standin::Queue q) { return q == standin::Queue::change ? 0 : 1; }

// The file's identity, or none when it is not there.
bool identify(const std::string &path, dev_t &dev, ino_t &ino) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  dev = st.st_dev;
  ino = st.st_ino;
  return true;
}
standin::Queue queue_of(int64_t code) {
  return code == 0 ? standin::Queue::change : standin::Queue::soe;
}

}  // namespace

// SQLite itself names the -wal and -shm files; the .lock file is the one lock() creates.
std::vector<std::string> EventStore::files(const std::string &path) {
  return {path, path + "-wal", path + "-shm", path + ".lock"};
}

// The lock beside the store, held while it is open, naming its holder; -1 with `error`.
int EventStore::lock(const std::string &path, std::string &error) {
  const std::string name = path + ".lock";
  // Opened without truncating, because the file may hold the PID of a running holder that is read
  // below. O_CLOEXEC keeps the lock from passing to an executed program, and O_NOFOLLOW refuses a
  // symbolic link.
  int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) {
    error = fmt::format("cannot open its lock file {}: {}", name, std::strerror(errno));
    return -1;
  }
  // Fails at once instead of waiting. The lock belongs to the open descriptor and ends with the
  // process, so a file left behind by a crash does not block the next start.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // Saved first, as the read and the close below may overwrite errno.
    int why = errno;
    // Zeroed and read one byte short, so the text is always terminated. "4711" gives PID 4711; an
    // empty file gives 0 and the message without a PID.
    char text[32] = {};
    long pid = ::pread(fd, text, sizeof text - 1, 0) > 0 ? std::strtol(text, nullptr, 10) : 0;
    ::close(fd);
    if (why != EWOULDBLOCK)
      error = fmt::format("cannot lock {}: {}", name, std::strerror(why));
    else if (pid > 0)
      error = fmt::format("in use by another process (PID {}, holding {})", pid, name);
    else
      error = fmt::format("in use by another process (holding {})", name);
    return -1;
  }
  std::string pid = std::to_string(::getpid()) + "\n";
  // Emptied first so that a shorter PID leaves no digits of a longer one behind.
  if (::ftruncate(fd, 0) != 0 ||
      ::pwrite(fd, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size())) {
    // The lock holds all the same; only the name of its holder is missing.
  }
  return fd;
}

// The lock is taken before anything is written: a second process reads, then stops.
std::unique_ptr<EventStore> EventStore::open(const std::string &path, std::string &error) {
  sqlite3 *db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  // Takes over the handle before the first check, so each failing return below closes it; SQLite
  // can hand out a handle even when opening fails.
  std::unique_ptr<EventStore> store(new EventStore(db, path, -1));
  auto fail = [&](const std::string &what) {
    error = fmt::format("event store {}: {}", path, what);
    return nullptr;
  };
  if (rc != SQLITE_OK) return fail(db ? sqlite3_errmsg(db) : "cannot be opened");
  // SQLite may open a file it cannot write as read-only without an error, so this is asked for
  // explicitly.
  if (sqlite3_db_readonly(db, "main") == 1)
    return fail("read-only: zelhost cannot write it (check its permissions)");
  // Made absolute because a bare file name has an empty parent path.
  std::filesystem::path folder = std::filesystem::absolute(path).parent_path();
  if (::access(folder.c_str(), W_OK) != 0)
    return fail(
        fmt::format("its folder {} cannot be written: the store keeps its -wal, -shm and "
                    ".lock files there",
                    folder.string()));
  // A database locked by another connection is retried for up to 2 seconds before a call fails.
  sqlite3_busy_timeout(db, 2000);
  std::string check = quick_check(db);
  if (check != "ok") return fail("damaged or not a database (" + check + ")");
  int64_t app = pragma_value(db, "PRAGMA application_id");
  // 0 for a new, empty file, which is why a missing application id is accepted only then.
  int64_t tables = pragma_value(db, "SELECT count(*) FROM sqlite_schema");
  if (app != kApplicationId && tables > 0)
    return fail("a database of something else, not an event store");
  // A new file counts as the current layout, so migrate() has no old records to convert. Layout 1
  // is converted, 2 kept, 3 refused.
  int64_t layout = tables > 0 ? pragma_value(db, "PRAGMA user_version") : kLayout;
  if (layout > kLayout)
    return fail(fmt::format("written by a later zelhost (layout {}; this one reads up to {})",
                            layout, kLayout));
  std::string why;
  if ((store->lock_fd_ = lock(path, why)) < 0) return fail(why);
  // The journal mode cannot change inside a transaction, so it is set before migrate() begins one.
  // FULL syncs the log at each commit, so a committed record survives a power loss.
  if (!store->exec("PRAGMA journal_mode=WAL", why) ||
      !store->exec("PRAGMA synchronous=FULL", why) || !store->migrate(layout, why))
    return fail(why);
  Statement mode(db, "PRAGMA journal_mode");
  const unsigned char *text =
      mode && mode.step() == SQLITE_ROW ? sqlite3_column_text(mode.get(), 0) : nullptr;
  if (!text || std::string(reinterpret_cast<const char *>(text)) != "wal")
    return fail("cannot use a write-ahead log beside it");
  // Noted after the setup transaction, which has written to the log. gone() compares against these
  // identities later.
  identify(path, store->file_.dev, store->file_.ino);
  identify(path + "-wal", store->wal_.dev, store->wal_.ino);
  return store;
}

// Writes to a removed or replaced file can go on succeeding through the open descriptor, so the
// loss shows only by comparing device and inode with those noted at opening.
std::string EventStore::gone() const {
  FileId now;
  if (!identify(path_, now.dev, now.ino))
    return fmt::format("event store {}: removed while running", path_);
  if (now.dev != file_.dev || now.ino != file_.ino)
    return fmt::format("event store {}: replaced by another file while running", path_);
  // An inode of 0 means no log was found at opening, and the comparison is left out.
  if (wal_.ino != 0 &&
      (!identify(path_ + "-wal", now.dev, now.ino) || now.dev != wal_.dev || now.ino != wal_.ino))
    return fmt::format(
        "event store {}: its write-ahead log {}-wal removed or replaced while "
        "running",
        path_, path_);
  return {};
}

// A new file gets the tables; one of the first layout its records numbered per queue, in
// the order they came, every channel to get them all.
bool EventStore::migrate(int64_t layout, std::string &error) {
  return in_transaction(
      [&] {
        // The tables come first because the conversion inserts into them, and the two marks commit
        // with the data, so an interrupted conversion leaves layout 1 to be tried again. Old ids
        // 7, 9 and 12 of one queue become numbers 0, 1 and 2, with 3 as its next.
        return exec(kTables, error) && (layout != 1 || exec(kFromFirstLayout, error)) &&
               exec(fmt::format("PRAGMA application_id={}", kApplicationId).c_str(), error) &&
               exec(fmt::format("PRAGMA user_version={}", kLayout).c_str(), error);
      },
      "cannot set up", error);
}

EventStore::~EventStore() {
  // The database is closed before the descriptor that carries the lock, so that no other process
  // gets the lock while this one is still closing.
  sqlite3_close(db_);
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

std::string EventStore::failure(const std::string &what) const {
  return fmt::format("event store: {}: {}", what, sqlite3_errmsg(db_));
}

bool EventStore::exec(const char *sql, std::string &error) {
  char *msg = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &msg) == SQLITE_OK) return true;
  error = msg ? msg : sqlite3_errmsg(db_);
  // The message is allocated by SQLite and must be freed by it; freeing null does nothing.
  sqlite3_free(msg);
  return false;
}

bool EventStore::in_transaction(const std::function<bool()> &work, const char *what,
                                std::string &error) {
  std::string ignored;
  // IMMEDIATE takes the write lock at the start, so a wait for another writer happens here and not
  // halfway through the work.
  if (exec("BEGIN IMMEDIATE", ignored) && work() && exec("COMMIT", ignored)) return true;
  // Read before the rollback, which would replace SQLite's last message.
  error = failure(what);
  exec("ROLLBACK", ignored);
  return false;
}

bool EventStore::load(std::vector<StoredQueue> &queues, std::vector<StoredReader> &readers,
                      std::string &error) {
  // The first number is that of the oldest record, or the next number when none is left: records
  // 40 to 49 give 40 and 50, an emptied queue 50 and 50.
  Statement q(db_,
              "SELECT device, queue, coalesce((SELECT min(seq) FROM records r WHERE "
              "r.device = q.device AND r.queue = q.queue), next_seq), next_seq, dropped "
              "FROM queues q ORDER BY device, queue");
  int rc = q ? SQLITE_ROW : SQLITE_ERROR;
  while (q && (rc = q.step()) == SQLITE_ROW)
    queues.push_back({static_cast<int>(q.column(0)), queue_of(q.column(1)), q.column(2),
                      q.column(3), q.column(4)});
  Statement r(db_, "SELECT channel, device, queue, confirmed FROM readers");
  if (rc == SQLITE_DONE && r) {
    while ((rc = r.step()) == SQLITE_ROW)
      readers.push_back({static_cast<int>(r.column(0)), static_cast<int>(r.column(1)),
                         queue_of(r.column(2)), r.column(3)});
  }
  if (rc == SQLITE_DONE) return true;
  error = failure("cannot read the queues");
  return false;
}

bool EventStore::read(int device, standin::Queue queue, int64_t from, size_t max,
                      std::vector<StoredEvent> &out, std::string &error) {
  // `from` itself is included, and at most `max` records are appended in rising order, so a caller
  // pages on from the last number plus one.
  Statement st(db_,
               "SELECT seq, yx_no, state, stamp_ms FROM records WHERE device = ? AND queue = ? "
               "AND seq >= ? ORDER BY seq LIMIT ?");
  int rc = SQLITE_ERROR;
  if (st) {
    st.bind(1, device);
    st.bind(2, queue_code(queue));
    st.bind(3, from);
    st.bind(4, static_cast<int64_t>(max));
    while ((rc = st.step()) == SQLITE_ROW)
      out.push_back({device, queue, st.column(0), static_cast<int>(st.column(1)), st.column(2) != 0,
                     st.column(3)});
  }
  if (rc == SQLITE_DONE) return true;
  error = failure("cannot read the records");
  return false;
}

// Opens no transaction, as add() and confirm() call it inside theirs. `below` is excluded: 5
// deletes numbers 0 to 4. Only a dropped count above 0 touches the counter, so delivered records
// do not raise it.
bool EventStore::forget(const std::vector<Forget> &forgets) {
  Statement remove(db_, "DELETE FROM records WHERE device = ? AND queue = ? AND seq < ?");
  Statement count(db_, "UPDATE queues SET dropped = dropped + ? WHERE device = ? AND queue = ?");
  for (const Forget &f : forgets) {
    int q = queue_code(f.queue);
    if (!remove.run(f.device, q, f.below)) return false;
    if (f.dropped > 0 && !count.run(f.dropped, f.device, q)) return false;
  }
  return true;
}

bool EventStore::add(const std::vector<StoredEvent> &records, const std::vector<Forget> &forgets,
                     const std::vector<StoredState> &states, std::string &error) {
  if (records.empty() && forgets.empty() && states.empty()) return true;
  return in_transaction(
      [&] {
        Statement insert(db_,
                         "INSERT INTO records (device, queue, seq, yx_no, state, stamp_ms) "
                         "VALUES (?, ?, ?, ?, ?, ?)");
        // The last record of each queue in the batch sets its next number, so records must come in
        // rising order: 7, 8 and 9 store 10, with one write per queue.
        std::map<std::pair<int, int>, int64_t> next;
        for (const StoredEvent &e : records) {
          int q = queue_code(e.queue);
          if (!insert.run(e.device, q, e.seq, e.yx_no, e.state ? 1 : 0, e.stamp_ms)) return false;
          next[{e.device, q}] = e.seq + 1;
        }
        // An existing row keeps its dropped count, since only next_seq is updated.
        Statement upsert(db_,
                         "INSERT INTO queues (device, queue, next_seq) VALUES (?, ?, ?) "
                         "ON CONFLICT (device, queue) DO UPDATE SET next_seq = excluded.next_seq");
        for (auto [key, seq] : next)
          if (!upsert.run(key.first, key.second, seq)) return false;
        Statement state(db_,
                        "INSERT INTO states (appno, place, state) VALUES (?, ?, ?) ON CONFLICT "
                        "(appno) DO UPDATE SET place = excluded.place, state = excluded.state");
        for (const StoredState &s : states)
          if (!state.run(s.appno, s.place, s.state ? 1 : 0)) return false;
        // Last, because the dropped count is added with an UPDATE that needs the queue's row to
        // exist.
        return forget(forgets);
      },
      "cannot write", error);
}

bool EventStore::states(std::vector<StoredState> &out, std::string &error) {
  Statement st(db_, "SELECT appno, place, state FROM states ORDER BY appno");
  // Starts as an error so that a failed prepare is not taken for an empty table.
  int rc = SQLITE_ERROR;
  while (st && (rc = st.step()) == SQLITE_ROW) {
    // The text is valid only until the next step, so it is copied into the result at once; NULL
    // becomes an empty string.
    const unsigned char *place = sqlite3_column_text(st.get(), 1);
    out.push_back({static_cast<int>(st.column(0)),
                   place ? reinterpret_cast<const char *>(place) : "", st.column(2) != 0});
  }
  if (rc == SQLITE_DONE) return true;
  error = failure("cannot read the last states");
  return false;
}

bool EventStore::confirm(const std::vector<StoredReader> &readers,
                         const std::vector<Forget> &forgets, std::string &error) {
  // Nothing to write, so no transaction is opened and no sync is paid for.
  if (readers.empty() && forgets.empty()) return true;
  return in_transaction(
      [&] {
        Statement upsert(db_,
                         "INSERT INTO readers (channel, device, queue, confirmed) "
                         "VALUES (?, ?, ?, ?) ON CONFLICT (channel, device, queue) "
                         "DO UPDATE SET confirmed = excluded.confirmed");
        for (const StoredReader &r : readers)
          if (!upsert.run(r.channel, r.device, queue_code(r.queue), r.confirmed)) return false;
        // In the same transaction as the places, so a crash cannot leave records deleted while the
        // places that allowed it are lost.
        return forget(forgets);
      },
      "cannot write the channels' places", error);
}

}  // namespace zelhost
