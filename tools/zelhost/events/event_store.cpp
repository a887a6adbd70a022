// SPDX-License-Identifier: MIT
#include "events/event_store.h"

#include <sqlite3.h>

#include <fmt/format.h>

namespace zelhost {

namespace {

constexpr int kApplicationId = 0x7a656c68;  // marks the file as an event store of this program
constexpr int kSchemaVersion = 1;

// A prepared statement, finalised when it goes out of scope.
class Statement {
 public:
  Statement(sqlite3 *db, const char *sql) { sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr); }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement &) = delete;
  Statement &operator=(const Statement &) = delete;
  explicit operator bool() const { return stmt_ != nullptr; }
  sqlite3_stmt *get() const { return stmt_; }
  int step() { return sqlite3_step(stmt_); }
  int64_t column(int i) { return sqlite3_column_int64(stmt_, i); }
  void bind(int i, int64_t v) { sqlite3_bind_int64(stmt_, i, v); }
  void reset() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }

 private:
  sqlite3_stmt *stmt_ = nullptr;
};

// The single integer a pragma answers, or -1.
int64_t pragma_value(sqlite3 *db, const char *sql) {
  Statement st(db, sql);
  return st && st.step() == SQLITE_ROW ? st.column(0) : -1;
}

// "ok", or what the check found first.
std::string quick_check(sqlite3 *db) {
  Statement st(db, "PRAGMA quick_check(1)");
  if (!st || st.step() != SQLITE_ROW) return sqlite3_errmsg(db);
  const unsigned char *text = sqlite3_column_text(st.get(), 0);
  return text ? reinterpret_cast<const char *>(text) : "no answer";
}

int queue_code(standin::Queue q) { return q == standin::Queue::change ? 0 : 1; }

}  // namespace

std::unique_ptr<EventStore> EventStore::open(const std::string &path, std::string &error) {
  sqlite3 *db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  std::unique_ptr<EventStore> store(new EventStore(db));
  auto fail = [&](const std::string &what) {
    error = fmt::format("event store {}: {}", path, what);
    return nullptr;
  };
  if (rc != SQLITE_OK) return fail(db ? sqlite3_errmsg(db) : "cannot be opened");
  sqlite3_busy_timeout(db, 2000);
  std::string check = quick_check(db);
  if (check != "ok") return fail("damaged or not a database (" + check + ")");
  int64_t app = pragma_value(db, "PRAGMA application_id");
  int64_t tables = pragma_value(db, "SELECT count(*) FROM sqlite_schema");
  if (app != kApplicationId && tables > 0)
    return fail("a database of something else, not an event store");
  std::string why;
  if (!store->exec("PRAGMA journal_mode=WAL", why) ||
      !store->exec("PRAGMA synchronous=FULL", why) ||
      !store->exec(fmt::format("PRAGMA application_id={}", kApplicationId).c_str(), why) ||
      !store->exec(fmt::format("PRAGMA user_version={}", kSchemaVersion).c_str(), why) ||
      !store->exec(
          "CREATE TABLE IF NOT EXISTS pending ("
          "id INTEGER PRIMARY KEY AUTOINCREMENT, device INTEGER NOT NULL, queue INTEGER NOT NULL, "
          "yx_no INTEGER NOT NULL, state INTEGER NOT NULL, stamp_ms INTEGER NOT NULL)",
          why))
    return fail(why);
  Statement mode(db, "PRAGMA journal_mode");
  const unsigned char *text =
      mode && mode.step() == SQLITE_ROW ? sqlite3_column_text(mode.get(), 0) : nullptr;
  if (!text || std::string(reinterpret_cast<const char *>(text)) != "wal")
    return fail("cannot use a write-ahead log beside it");
  return store;
}

EventStore::~EventStore() { sqlite3_close(db_); }

std::string EventStore::failure(const std::string &what) const {
  return fmt::format("event store: {}: {}", what, sqlite3_errmsg(db_));
}

bool EventStore::exec(const char *sql, std::string &error) {
  char *msg = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &msg) == SQLITE_OK) return true;
  error = msg ? msg : sqlite3_errmsg(db_);
  sqlite3_free(msg);
  return false;
}

bool EventStore::pending(std::vector<StoredEvent> &out, std::string &error) {
  Statement st(db_, "SELECT id, device, queue, yx_no, state, stamp_ms FROM pending ORDER BY id");
  if (!st) {
    error = failure("cannot read the records");
    return false;
  }
  int rc;
  while ((rc = st.step()) == SQLITE_ROW) {
    StoredEvent e;
    e.id = st.column(0);
    e.device = static_cast<int>(st.column(1));
    e.queue = st.column(2) == 0 ? standin::Queue::change : standin::Queue::soe;
    e.yx_no = static_cast<int>(st.column(3));
    e.state = st.column(4) != 0;
    e.stamp_ms = st.column(5);
    out.push_back(e);
  }
  if (rc == SQLITE_DONE) return true;
  error = failure("cannot read the records");
  return false;
}

bool EventStore::add(std::vector<StoredEvent> &records, std::string &error) {
  if (records.empty()) return true;
  if (!exec("BEGIN IMMEDIATE", error)) {
    error = "event store: cannot write: " + error;
    return false;
  }
  Statement st(
      db_, "INSERT INTO pending (device, queue, yx_no, state, stamp_ms) VALUES (?, ?, ?, ?, ?)");
  bool ok = static_cast<bool>(st);
  for (StoredEvent &e : records) {
    if (!ok) break;
    st.bind(1, e.device);
    st.bind(2, queue_code(e.queue));
    st.bind(3, e.yx_no);
    st.bind(4, e.state ? 1 : 0);
    st.bind(5, e.stamp_ms);
    ok = st.step() == SQLITE_DONE;
    e.id = sqlite3_last_insert_rowid(db_);
    st.reset();
  }
  std::string ignored;
  if (ok && exec("COMMIT", error)) return true;
  error = failure("cannot write");
  exec("ROLLBACK", ignored);
  return false;
}

bool EventStore::remove_through(int device, standin::Queue queue, int64_t last,
                                std::string &error) {
  Statement st(db_, "DELETE FROM pending WHERE device = ? AND queue = ? AND id <= ?");
  if (st) {
    st.bind(1, device);
    st.bind(2, queue_code(queue));
    st.bind(3, last);
  }
  if (st && st.step() == SQLITE_DONE) return true;
  error = failure("cannot remove taken records");
  return false;
}

}  // namespace zelhost
