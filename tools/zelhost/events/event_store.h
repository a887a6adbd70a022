// SPDX-License-Identifier: MIT
// The change and SOE records that not every channel has had written in full yet, kept in
// one SQLite file (WAL journal, every commit synced), so that a host that is killed and
// started again offers them once more; and where each channel stands. A record is written
// before it is offered to a driver and removed once every channel of its device has had
// it; a queue keeps at most its limit, the oldest going beyond it, counted.
//
// Each device's queue numbers its records itself, from 0 on and without gaps, so a
// channel's place is the number of the first record it has not had: the same number
// across restarts and in the stand-in's queue.
//
// The file is marked as this program's own (its application id), so that a path naming
// some other database is refused rather than written into. A store of the first layout
// (records numbered across all queues) is taken over as it is opened.
//
// It also keeps the last state read of each teleindication point of a field device, with
// where it was read, so that a change while the host was down is seen at its start.
//
// One process owns a store: it holds a lock on the file FILE.lock beside it, which names
// its PID, for as long as the store is open; a second one is refused at the open.
#ifndef ZELHOST_EVENT_STORE_H
#define ZELHOST_EVENT_STORE_H

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <sys/types.h>

#include <standin/host.h>

struct sqlite3;

namespace zelhost {

struct StoredEvent {
  int device = 0;
  standin::Queue queue = standin::Queue::soe;
  int64_t seq = 0;  // in its device's queue
  int yx_no = 0;
  bool state = false;    // SOE only
  int64_t stamp_ms = 0;  // SOE only: milliseconds since 1970-01-01 UTC
};

// What a device's queue holds: records [first, next); dropped at the limit so far.
struct StoredQueue {
  int device = 0;
  standin::Queue queue = standin::Queue::soe;
  int64_t first = 0;
  int64_t next = 0;
  int64_t dropped = 0;
};

// A channel's place in a queue of its device: every record below `confirmed` was written
// in full to its line.
struct StoredReader {
  int channel = 0;
  int device = 0;
  standin::Queue queue = standin::Queue::soe;
  int64_t confirmed = 0;
};

// The records of a queue below `below` go; `dropped` of them at the limit.
struct Forget {
  int device = 0;
  standin::Queue queue = standin::Queue::soe;
  int64_t below = 0;
  int64_t dropped = 0;
};

// The last state read of a teleindication point, and where it was read: a state read
// elsewhere (the point mapped anew) says nothing about the point.
struct StoredState {
  int appno = 0;
  std::string place;
  bool state = false;
};

class EventStore {
 public:
  // Opens or creates the file; null with `error` when it cannot be used (no such folder,
  // read-only, in use by another process, not a database, a database of something else
  // or of a later layout, damaged).
  static std::unique_ptr<EventStore> open(const std::string &path, std::string &error);
  // The store's file and those beside it that are its own: its write-ahead log, its
  // shared memory and its lock.
  static std::vector<std::string> files(const std::string &path);
  ~EventStore();
  EventStore(const EventStore &) = delete;
  EventStore &operator=(const EventStore &) = delete;

  // Every queue that holds records or has held some, and every channel's place.
  bool load(std::vector<StoredQueue> &queues, std::vector<StoredReader> &readers,
            std::string &error);
  // The queue's records from `from` on, at most `max`, in order.
  bool read(int device, standin::Queue queue, int64_t from, size_t max,
            std::vector<StoredEvent> &out, std::string &error);
  // One transaction: the records added (numbered by the caller, in order), what goes, and
  // the states they came from.
  bool add(const std::vector<StoredEvent> &records, const std::vector<Forget> &forgets,
           const std::vector<StoredState> &states, std::string &error);
  bool states(std::vector<StoredState> &out, std::string &error);
  // One transaction: the channels' places, then what every channel has had.
  bool confirm(const std::vector<StoredReader> &readers, const std::vector<Forget> &forgets,
               std::string &error);
  // Empty while the file and its write-ahead log are those opened; else what became of
  // them (removed, replaced), for a store that must not be written any more.
  std::string gone() const;

 private:
  struct FileId {
    dev_t dev = 0;
    ino_t ino = 0;
  };
  EventStore(sqlite3 *db, std::string path, int lock_fd)
      : db_(db), path_(std::move(path)), lock_fd_(lock_fd) {}
  static int lock(const std::string &path, std::string &error);
  bool exec(const char *sql, std::string &error);
  bool migrate(int64_t version, std::string &error);
  bool forget(const std::vector<Forget> &forgets);
  bool in_transaction(const std::function<bool()> &work, const char *what, std::string &error);
  std::string failure(const std::string &what) const;

  sqlite3 *db_;
  std::string path_;
  int lock_fd_;
  FileId file_, wal_;
};

}  // namespace zelhost

#endif  // ZELHOST_EVENT_STORE_H
