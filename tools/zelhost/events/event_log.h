// SPDX-License-Identifier: MIT
// The one way teleindication changes enter the device queues while a gateway runs: each
// change becomes a change record and an SOE record on every channel's device.
//
// With an event store the store is the backlog and the stand-in's queue a window on it:
// every record is kept in the store first, the window holds the newest, and a channel
// behind the window reads the older ones from the store (standin::Host::backlog). A
// record is forgotten once every channel of its device has had it written in full to its
// line (standin::Host::confirm), and the channels' places are kept too, so that after a
// restart each channel is offered exactly what it had not had. A queue keeps at most its
// limit of records: beyond, the oldest go, counted in the store and in the status line,
// the first of a run logged.
//
// The store's file is looked at while it is written: replaced, removed with its folder, or
// its write-ahead log gone, it is written no more, and the records live on in the queues
// (their windows then all there is), the log and the status line saying so.
//
// Delivery is exactly once while the host runs and at least once across a crash: a
// channel's place reaches the store in a handler posted from the confirmation, so a host
// killed between a reply's write and that handler offers the reply's records again.
#ifndef ZELHOST_EVENT_LOG_H
#define ZELHOST_EVENT_LOG_H

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>

#include <standin/host.h>

#include "events/event_store.h"
#include "output/output.h"

namespace zelhost {

struct YxChange {
  int yx_no;
  bool state;
  int64_t stamp_ms;  // milliseconds since 1970-01-01 UTC: when the change was seen
};

class EventLog {
 public:
  // `store` may be null: the records are then only queued. `limit`: the records a queue
  // of the store keeps at the most.
  EventLog(asio::io_context &io, standin::Host &host, Output &out, std::vector<int> devices,
           std::unique_ptr<EventStore> store, int64_t limit = 1000000);
  ~EventLog();
  EventLog(const EventLog &) = delete;
  EventLog &operator=(const EventLog &) = delete;

  // Fills the windows from the store and puts each channel at its place; before the first
  // driver pass, after the channels were named on their devices.
  bool restore(std::string &error);
  // The changes, and the states they came from, which the store keeps with them.
  void record(const std::vector<YxChange> &changes, const std::vector<StoredState> &states = {});
  // The points' last states the store kept (after restore), by application number.
  const std::map<int, StoredState> &last_states() const { return states_; }
  // Looks at the store's file this often from now on, until stop().
  void watch_store(std::chrono::milliseconds every);
  void stop();
  // The store's line for the status: records waiting, dropped, and whether it is in use.
  std::string status_line();
  // The records of each device's queue that some channel of the device has not yet had.
  struct Backlog {
    int device;
    standin::Queue queue;
    size_t records;
    int64_t dropped;
  };
  std::vector<Backlog> backlog();
  bool durable() const { return store_ != nullptr; }

 private:
  using Key = std::pair<int, standin::Queue>;  // device and queue
  struct Book {
    int64_t first = 0;  // the oldest record the store keeps
    int64_t next = 0;   // the number of the next record
    int64_t dropped = 0;
    bool dropping = false;  // the last record added pushed out the oldest
  };
  void confirmed(int devNo, standin::Queue q);
  void store_confirmed();
  void read_backlog(int devNo, standin::Queue q, int64_t from, size_t max,
                    std::vector<standin::Host::BacklogRecord> &out);
  // The store is not written any more; the records live on in the queues.
  void give_up_store(const std::string &why);
  void push(const StoredEvent &e);
  int64_t lowest_place(int devNo, standin::Queue q);

  asio::io_context &io_;
  standin::Host &host_;
  Output &out_;
  std::vector<int> devices_;
  std::unique_ptr<EventStore> store_;
  int64_t limit_;
  bool writing_ = false;  // the store takes the records
  std::map<Key, Book> books_;
  std::map<Key, bool> moved_;  // queues whose channels confirmed more
  bool store_posted_ = false;
  bool read_failed_ = false;  // said once
  std::map<int, StoredState> states_;
  std::string lost_;  // why the store is not written any more
  asio::steady_timer watch_;
  std::chrono::milliseconds every_{0};
};

}  // namespace zelhost

#endif  // ZELHOST_EVENT_LOG_H
