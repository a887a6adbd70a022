// SPDX-License-Identifier: MIT
// The one way teleindication changes enter the device queues while a gateway runs: each
// change becomes a change record and an SOE record on every channel's device. With an
// event store the records are kept in it first and forgotten there once the device's
// reader (its driver instance) has taken them; what was kept when the host stopped is
// offered again at the next start, in the order it came.
//
// A reader takes records inside a driver pass, before the pass hands the reply to the
// link; the store forgets them in a handler posted from there, which runs after the pass
// and its write. A host killed in that moment offers them again after its restart: a
// master may then see a record twice, but never misses one.
#ifndef ZELHOST_EVENT_LOG_H
#define ZELHOST_EVENT_LOG_H

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <asio/io_context.hpp>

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
  // `store` may be null: the records are then only queued.
  EventLog(asio::io_context &io, standin::Host &host, Output &out, std::vector<int> devices,
           std::unique_ptr<EventStore> store);
  ~EventLog();
  EventLog(const EventLog &) = delete;
  EventLog &operator=(const EventLog &) = delete;

  // Queues the records the store kept; before the first driver pass.
  bool restore(std::string &error);
  void record(const std::vector<YxChange> &changes);
  // The records kept in the store that a device's reader has not yet taken.
  struct Backlog {
    int device;
    standin::Queue queue;
    size_t records;
  };
  std::vector<Backlog> backlog() const;
  bool durable() const { return store_ != nullptr; }

 private:
  using Key = std::pair<int, standin::Queue>;  // device and queue
  struct Kept {
    int64_t seq;  // in the stand-in's queue
    int64_t id;   // in the store
  };
  void queue(const StoredEvent &e);
  void taken(int devNo, standin::Queue q, int64_t cursor);
  void forget_taken();

  asio::io_context &io_;
  standin::Host &host_;
  Output &out_;
  std::vector<int> devices_;
  std::unique_ptr<EventStore> store_;
  std::map<Key, std::deque<Kept>> kept_;
  std::map<Key, int64_t> reached_;  // the furthest cursor of each queue's reader
  bool forget_posted_ = false;
};

}  // namespace zelhost

#endif  // ZELHOST_EVENT_LOG_H
