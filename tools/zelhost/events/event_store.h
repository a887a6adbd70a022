// SPDX-License-Identifier: MIT
// The change and SOE records that the masters have not yet taken, kept in one SQLite
// file (WAL journal, every commit synced), so that a host that is killed and started
// again offers them once more. A record is written before it is offered to a driver and
// removed once the driver's cursor has passed it.
//
// The file is marked as this program's own (its application id), so that a path naming
// some other database is refused rather than written into.
#ifndef ZELHOST_EVENT_STORE_H
#define ZELHOST_EVENT_STORE_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <standin/host.h>

struct sqlite3;

namespace zelhost {

struct StoredEvent {
  int64_t id = 0;  // given by the store; increases with every record added
  int device = 0;
  standin::Queue queue = standin::Queue::soe;
  int yx_no = 0;
  bool state = false;    // SOE only
  int64_t stamp_ms = 0;  // SOE only: milliseconds since 1970-01-01 UTC
};

class EventStore {
 public:
  // Opens or creates the file; null with `error` when it cannot be used (no such folder,
  // not writable, not a database, a database of something else, damaged).
  static std::unique_ptr<EventStore> open(const std::string &path, std::string &error);
  ~EventStore();
  EventStore(const EventStore &) = delete;
  EventStore &operator=(const EventStore &) = delete;

  // Every record kept, in the order added.
  bool pending(std::vector<StoredEvent> &out, std::string &error);
  // Adds the records in one transaction and sets their ids.
  bool add(std::vector<StoredEvent> &records, std::string &error);
  // Removes the device's records of the queue up to and including id `last`.
  bool remove_through(int device, standin::Queue queue, int64_t last, std::string &error);

 private:
  explicit EventStore(sqlite3 *db) : db_(db) {}
  bool exec(const char *sql, std::string &error);
  std::string failure(const std::string &what) const;

  sqlite3 *db_;
};

}  // namespace zelhost

#endif  // ZELHOST_EVENT_STORE_H
