// SPDX-License-Identifier: MIT
// Changed-teleindication and SOE queues of a device.
//
// Each queue keeps at most queue_capacity() records; a push beyond drops the oldest.
// A reader's cursor is the sequence number of its next record, so several readers
// (driver instances) read one queue independently. A cursor that has fallen behind the
// oldest kept record resumes at the oldest, and the host logs how many it lost. A named
// reader reads from its own position instead, and from the host's backlog where it lies
// behind the queue's window. A queue is pushed by whoever feeds the device and read by
// its drivers, on any threads: every access takes the queue's lock, which is the
// device's alone.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>

#include <standin/host.h>
#include <zel/zelmdi.h>

using standin::Device;
using standin::Host;
using standin::Level;
using standin::ReaderState;
using standin::SeqQueue;

namespace {

// Records read from the backlog at once, for a reader behind the window.
constexpr size_t kBacklogChunk = 256;

thread_local int t_reader STANDIN_TLS = -1;
thread_local uint64_t t_scope STANDIN_TLS = 0;
// Entry points are numbered per thread, under a number of the thread's own in the top
// bits, so that threads that enter drivers at once share no counter.
constexpr int kScopeThreadShift = 40;
std::atomic<uint64_t> g_scope_threads{0};
thread_local uint64_t t_scopes STANDIN_TLS = 0;

uint64_t next_scope() {
  if (t_scopes == 0) t_scopes = (g_scope_threads.fetch_add(1) + 1) << kScopeThreadShift;
  return ++t_scopes;
}

const char *name_of(standin::Queue q) { return q == standin::Queue::change ? "change" : "SOE"; }

template <typename F>
auto on_queue(Device &d, standin::Queue q, F f) {
  return q == standin::Queue::change ? f(d.changes) : f(d.soe);
}

template <typename Record>
ReaderState<Record> *reader_of(SeqQueue<Record> &q, int reader) {
  if (reader < 0) return nullptr;
  for (ReaderState<Record> &r : q.readers)
    if (r.reader == reader) return &r;
  return nullptr;
}

zel_yx_chg_t record_of(const Host::BacklogRecord &b, const zel_yx_chg_t *) {
  zel_yx_chg_t rec{};
  rec.iYxNo = b.yx_no;
  return rec;
}

zel_soe_t record_of(const Host::BacklogRecord &b, const zel_soe_t *) {
  zel_soe_t rec{};
  rec.iYxNo = b.yx_no;
  rec.byState = b.state ? 1 : 0;
  std::memcpy(rec.stamp, &b.stamp_ms, sizeof b.stamp_ms);
  return rec;
}

template <typename Record>
int has(SeqQueue<Record> &q, int cursor) {
  std::lock_guard<std::mutex> hold(q.lock);
  if (const ReaderState<Record> *r = reader_of(q, standin::ReaderScope::current()))
    return r->next < q.next_seq() ? 1 : 0;
  return static_cast<int64_t>(cursor) < q.next_seq() ? 1 : 0;
}

// A named reader's next record: from the window, or from the backlog below it; a stretch
// that neither keeps is skipped (its drop was counted where it happened). The backlog is
// read without the lock; what it gives joins the reader's records behind the window,
// which stay until its next entry point.
template <typename Record>
Record *take_named(Host &host, int devNo, standin::Queue which, SeqQueue<Record> &q,
                   std::unique_lock<std::mutex> &hold, ReaderState<Record> &r) {
  uint64_t scope = standin::ReaderScope::scope();
  if (r.scope != scope) {
    r.scope = scope;
    while (!r.behind.empty() && r.behind.front().first < r.next) r.behind.pop_front();
    r.behind_from = std::max(r.behind_from, std::min(r.next, r.behind_to));
  }
  bool asked = false;
  for (;;) {
    int64_t s = r.next;
    if (s >= q.next_seq()) return nullptr;
    if (s >= q.first_seq) {
      r.next = s + 1;
      return &q.records[static_cast<size_t>(s - q.first_seq)];
    }
    if (s >= r.behind_from && s < r.behind_to) {
      auto it = std::lower_bound(r.behind.begin(), r.behind.end(), s,
                                 [](const auto &kept, int64_t seq) { return kept.first < seq; });
      bool found = it != r.behind.end() && it->first < r.behind_to;
      r.next = found ? it->first + 1 : r.behind_to;
      if (found) return &it->second;
      continue;
    }
    if (!host.backlog || asked) {
      r.next = q.first_seq;
      continue;
    }
    asked = true;
    std::vector<Host::BacklogRecord> got;
    hold.unlock();
    host.backlog(devNo, which, s, kBacklogChunk, got);
    hold.lock();
    if (s != r.behind_to) r.behind_from = s;
    for (const Host::BacklogRecord &b : got)
      if (b.seq >= s && b.seq < q.first_seq && (r.behind.empty() || b.seq > r.behind.back().first))
        r.behind.emplace_back(b.seq, record_of(b, static_cast<const Record *>(nullptr)));
    r.behind_to =
        got.size() < kBacklogChunk ? q.first_seq : std::min(got.back().seq + 1, q.first_seq);
  }
}

// The record stays where it is until it is the oldest of a full queue and another is
// pushed: the driver reads it at once, long before that.
template <typename Record>
void *get(Host &host, int devNo, SeqQueue<Record> &q, int *cursor, standin::Queue which) {
  int64_t c = *cursor;
  int64_t lost = 0;
  Record *r = nullptr;
  {
    std::unique_lock<std::mutex> hold(q.lock);
    if (ReaderState<Record> *named = reader_of(q, standin::ReaderScope::current())) {
      const int64_t was = named->next;
      r = take_named(host, devNo, which, q, hold, *named);
      c = named->next;
      if (c != was) q.moves.fetch_add(1, std::memory_order_release);
      *cursor = static_cast<int>(c & 0x7fffffff);
    } else {
      if (c < q.first_seq) {
        lost = q.first_seq - c;
        c = q.first_seq;
      }
      if (c < q.next_seq()) r = &q.records[static_cast<size_t>(c++ - q.first_seq)];
      *cursor = static_cast<int>(c);
    }
  }
  if (lost > 0)
    host.log(Level::warn, "standin: device " + std::to_string(devNo) + " " + name_of(which) +
                              " reader lost " + std::to_string(lost) + " records");
  if (r && host.on_taken) host.on_taken(devNo, which, c);
  return r;
}

// A record dropped before a named reader had it in full, and kept in no backlog, is lost
// for that reader: counted, and the first of a run logged.
template <typename Record>
int64_t push(Host &host, int devNo, standin::Queue which, SeqQueue<Record> &q, const Record &rec,
             size_t capacity) {
  std::string warning;
  int64_t seq;
  {
    std::lock_guard<std::mutex> hold(q.lock);
    seq = q.next_seq();
    q.records.push_back(rec);
    while (q.records.size() > capacity) {
      int64_t gone = q.first_seq;
      q.records.pop_front();
      ++q.first_seq;
      bool needed = gone >= q.backed_end && std::any_of(q.readers.begin(), q.readers.end(),
                                                        [gone](const ReaderState<Record> &r) {
                                                          return r.confirmed <= gone;
                                                        });
      if (needed) ++q.dropped;
      if (needed && !q.dropping)
        warning = "standin: device " + std::to_string(devNo) + " " + name_of(which) +
                  " queue full at " + std::to_string(capacity) +
                  " records: the oldest, not yet delivered to every reader, are dropped (" +
                  std::to_string(q.dropped) + " so far)";
      q.dropping = needed;
    }
  }
  if (!warning.empty()) host.log(Level::warn, warning);
  return seq;
}

Device *device_of(int devNo) { return Host::current_device(devNo); }

}  // namespace

extern "C" {

ZEL_API int zel_yx_chg_has2(int devNo, int cursor) {
  Device *d = device_of(devNo);
  return d ? has(d->changes, cursor) : 0;
}

ZEL_API void *zel_yx_chg_get2(int devNo, int *cursor) {
  Device *d = device_of(devNo);
  return d && cursor ? get(*Host::current(), devNo, d->changes, cursor, standin::Queue::change)
                     : nullptr;
}

ZEL_API int zel_yx_soe_has2(int devNo, int cursor) {
  Device *d = device_of(devNo);
  return d ? has(d->soe, cursor) : 0;
}

ZEL_API void *zel_yx_soe_get2(int devNo, int *cursor) {
  Device *d = device_of(devNo);
  return d && cursor ? get(*Host::current(), devNo, d->soe, cursor, standin::Queue::soe) : nullptr;
}

}  // extern "C"

namespace standin {

ReaderScope::ReaderScope(int reader) : saved_reader_(t_reader), saved_scope_(t_scope) {
  t_reader = reader;
  t_scope = next_scope();
}

ReaderScope::~ReaderScope() {
  t_reader = saved_reader_;
  t_scope = saved_scope_;
}

int ReaderScope::current() { return t_reader; }

uint64_t ReaderScope::scope() { return t_scope; }

int64_t Host::push_change(int devNo, int yxNo) {
  add_device(devNo);
  zel_yx_chg_t rec{};
  rec.iYxNo = yxNo;
  return push(*this, devNo, Queue::change, device(devNo)->changes, rec, queue_capacity_);
}

int64_t Host::push_soe(int devNo, int yxNo, bool state, const zel_datetime_t &when) {
  add_device(devNo);
  zel_soe_t rec{};
  rec.iYxNo = yxNo;
  rec.byState = state ? 1 : 0;
  int64_t ms = datetime_to_stamp_ms(when, zone_);
  std::memcpy(rec.stamp, &ms, sizeof ms);
  return push(*this, devNo, Queue::soe, device(devNo)->soe, rec, queue_capacity_);
}

uint64_t Host::dropped(int devNo, Queue q) {
  Device *d = device(devNo);
  if (!d) return 0;
  return on_queue(*d, q, [](auto &sq) {
    std::lock_guard<std::mutex> hold(sq.lock);
    return sq.dropped;
  });
}

void Host::add_reader(int reader, int devNo) {
  add_device(devNo);
  for (Queue q : {Queue::change, Queue::soe})
    on_queue(*device(devNo), q, [reader](auto &sq) {
      std::lock_guard<std::mutex> hold(sq.lock);
      if (reader_of(sq, reader)) return;
      auto &r = sq.readers.emplace_back();
      r.reader = reader;
      r.next = r.confirmed = sq.first_seq;
      sq.moves.fetch_add(1, std::memory_order_release);
    });
}

std::vector<int> Host::readers(int devNo) {
  std::vector<int> out;
  Device *d = device(devNo);
  if (!d) return out;
  std::lock_guard<std::mutex> hold(d->changes.lock);
  for (const auto &r : d->changes.readers) out.push_back(r.reader);
  return out;
}

Host::Position Host::position(int reader, int devNo, Queue q) {
  Device *d = device(devNo);
  if (!d) return {0, 0, 0};
  return on_queue(*d, q, [reader](auto &sq) {
    std::lock_guard<std::mutex> hold(sq.lock);
    const auto *r = reader_of(sq, reader);
    return r ? Position{r->next, r->confirmed, sq.next_seq()} : Position{0, 0, sq.next_seq()};
  });
}

void Host::set_position(int reader, int devNo, Queue q, int64_t seq) {
  Device *d = device(devNo);
  if (!d) return;
  on_queue(*d, q, [reader, seq](auto &sq) {
    std::lock_guard<std::mutex> hold(sq.lock);
    if (auto *r = reader_of(sq, reader)) {
      r->next = r->confirmed = seq;
      r->behind.clear();
      r->behind_from = r->behind_to = 0;
      sq.moves.fetch_add(1, std::memory_order_release);
    }
  });
}

void Host::confirm(int reader, int devNo, Queue q, int64_t through) {
  Device *d = device(devNo);
  if (!d) return;
  bool moved = on_queue(*d, q, [reader, &through](auto &sq) {
    std::lock_guard<std::mutex> hold(sq.lock);
    auto *r = reader_of(sq, reader);
    through = std::min(through, sq.next_seq());
    if (!r || through <= r->confirmed) return false;
    r->confirmed = through;
    r->next = std::max(r->next, through);
    sq.moves.fetch_add(1, std::memory_order_release);
    return true;
  });
  if (moved && on_confirmed) on_confirmed(reader, devNo, q, through);
}

void Host::rewind(int reader, int devNo) {
  Device *d = device(devNo);
  if (!d) return;
  for (Queue q : {Queue::change, Queue::soe})
    on_queue(*d, q, [reader](auto &sq) {
      std::lock_guard<std::mutex> hold(sq.lock);
      auto *r = reader_of(sq, reader);
      if (!r) return;
      r->next = r->confirmed;
      sq.moves.fetch_add(1, std::memory_order_release);
      if (r->next >= r->behind_from) return;
      r->behind.clear();  // outside an entry point: nothing given out is held
      r->behind_from = r->behind_to = 0;
    });
}

void Host::set_backed(int devNo, Queue q, int64_t end) {
  Device *d = device(devNo);
  if (!d) return;
  on_queue(*d, q, [end](auto &sq) {
    std::lock_guard<std::mutex> hold(sq.lock);
    sq.backed_end = std::max(sq.backed_end, end);
  });
}

void Host::drop_before(int devNo, Queue q, int64_t seq) {
  Device *d = device(devNo);
  if (!d) return;
  on_queue(*d, q, [seq](auto &sq) {
    std::lock_guard<std::mutex> hold(sq.lock);
    while (!sq.records.empty() && sq.first_seq < seq) {
      sq.records.pop_front();
      ++sq.first_seq;
    }
  });
}

void Host::start_queue(int devNo, Queue q, int64_t seq) {
  add_device(devNo);
  on_queue(*device(devNo), q, [seq](auto &sq) {
    std::lock_guard<std::mutex> hold(sq.lock);
    if (!sq.records.empty()) return;
    sq.first_seq = seq;
    sq.backed_end = std::max(sq.backed_end, seq);
  });
}

}  // namespace standin
