// SPDX-License-Identifier: MIT
#include "api/queue_watch.h"

#include <algorithm>

namespace zelhost {

namespace {

template <typename Record>
int64_t behind(const standin::SeqQueue<Record> &q, int64_t cursor) {
  std::lock_guard<std::mutex> hold(q.lock);
  // A reader that has fallen behind what the queue still holds is counted from the oldest record
  // kept: with `next_seq` 120, `first_seq` 50 and cursor 0 the answer is 70, not 120.
  return q.next_seq() - std::max(cursor, q.first_seq);
}

}  // namespace

QueueWatch::QueueWatch(standin::Host &host, const std::vector<int> &devices)
    : host_(host), previous_(host.on_taken) {
  // The map is filled here and not changed afterwards, so the hook and `waiting` look devices up
  // without a lock; only the atomic cursors change.
  for (int d : devices) cursors_.try_emplace(d, std::make_unique<Cursors>());
  host_.on_taken = [this](int devNo, standin::Queue q, int64_t cursor) {
    if (previous_) previous_(devNo, q, cursor);
    auto it = cursors_.find(devNo);
    if (it == cursors_.end()) return;
    std::atomic<int64_t> &c = q == standin::Queue::change ? it->second->change : it->second->soe;
    c.store(cursor, std::memory_order_relaxed);
  };
}

// The hook holds `this`, so it has to be gone before the cursors are.
QueueWatch::~QueueWatch() { host_.on_taken = previous_; }

QueueWatch::Waiting QueueWatch::waiting(int devNo) const {
  Waiting w;
  standin::Device *d = host_.device(devNo);
  auto it = cursors_.find(devNo);
  if (!d || it == cursors_.end()) return w;
  w.changes = behind(d->changes, it->second->change.load(std::memory_order_relaxed));
  w.soe = behind(d->soe, it->second->soe.load(std::memory_order_relaxed));
  return w;
}

}  // namespace zelhost
