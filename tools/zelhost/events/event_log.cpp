// SPDX-License-Identifier: MIT
// A store that fails while running (a full disk, say) costs durability, not records: they
// are still queued, the window then being all there is, and the log and the status line
// say so. The store is written no more from then on, so that what it holds stays as it
// was: the records it has go on being read from it.
#include "events/event_log.h"

#include <algorithm>
#include <tuple>

#include <asio/post.hpp>
#include <fmt/format.h>

namespace zelhost {

namespace {

using standin::Queue;

// Records read from the store at once to fill a window.
constexpr size_t kFillChunk = 1024;

// The queue's name for log lines; whatever is not the change queue is named SOE.
const char *name_of(Queue q) { return q == Queue::change ? "change" : "SOE"; }

}  // namespace

// Without a store no hook is set and writing_ stays false, so record() only numbers and queues.
// With one, the host reports confirmations and asks for older records through two hooks that
// capture this object.
EventLog::EventLog(asio::io_context &io, standin::Host &host, Output &out, std::vector<int> devices,
                   std::unique_ptr<EventStore> store, int64_t limit)
    : io_(io),
      host_(host),
      out_(out),
      devices_(std::move(devices)),
      store_(std::move(store)),
      limit_(limit),
      writing_(store_ != nullptr),
      watch_(io) {
  if (!store_) return;
  host_.on_confirmed = [this](int, int devNo, Queue q, int64_t) { confirmed(devNo, q); };
  host_.backlog = [this](int devNo, Queue q, int64_t from, size_t max,
                         std::vector<standin::Host::BacklogRecord> &got) {
    read_backlog(devNo, q, from, max, got);
  };
}

// Cancels the watch timer, then takes back both host hooks, since they hold this object's address.
// Without a store they were not set here and are left alone.
EventLog::~EventLog() {
  stop();
  if (!store_) return;
  host_.on_confirmed = nullptr;
  host_.backlog = nullptr;
}

// Loads everything first, then rebuilds each served queue in a fixed order: start its numbering at
// the window, push the records, tell the host how far the store reaches, place the readers. A
// failed read returns false with the queues filled only in part.
bool EventLog::restore(std::string &error) {
  if (!store_) return true;
  std::vector<StoredQueue> queues;
  std::vector<StoredReader> readers;
  std::vector<StoredState> states;
  if (!store_->load(queues, readers, error) || !store_->states(states, error)) return false;
  for (const StoredState &s : states) states_[s.appno] = s;
  std::map<std::tuple<int, int, Queue>, int64_t> places;  // channel, device, queue
  for (const StoredReader &r : readers) places[{r.channel, r.device, r.queue}] = r.confirmed;
  std::map<int, int64_t> strangers;  // records of devices that no channel serves now
  int64_t dropped = 0;
  for (const StoredQueue &q : queues) {
    // A device without a channel gets no book, so its records are neither queued nor trimmed here;
    // they stay in the store and are only counted for the warning below.
    if (std::find(devices_.begin(), devices_.end(), q.device) == devices_.end()) {
      if (q.next > q.first) strangers[q.device] += q.next - q.first;
      continue;
    }
    books_[{q.device, q.queue}] = {q.first, q.next, q.dropped, false};
    dropped += q.dropped;
  }
  int64_t offered = 0;
  for (int device : devices_) {
    for (Queue q : {Queue::change, Queue::soe}) {
      // The lookup creates an all-zero book for a queue the store has not seen, so its numbering
      // starts at 0.
      const Book &b = books_[{device, q}];
      // The window is the newest part that fits the host's queue. With first 100, next 5000 and a
      // capacity of 1000 it starts at 4000; with a capacity of 10000 it starts at 100.
      int64_t window = std::max(b.first, b.next - static_cast<int64_t>(host_.queue_capacity()));
      host_.start_queue(device, q, window);
      // Reads on from the number after the last record got. An empty chunk ends the loop even
      // below next, as it would otherwise ask for the same place for ever.
      for (int64_t from = window; from < b.next;) {
        std::vector<StoredEvent> chunk;
        if (!store_->read(device, q, from, kFillChunk, chunk, error)) return false;
        if (chunk.empty()) break;
        for (const StoredEvent &e : chunk) push(e);
        from = chunk.back().seq + 1;
      }
      host_.set_backed(device, q, b.next);
      // A channel without a kept place starts at the oldest record. A kept place is held within
      // what the queue has: place 50 in a queue of 100 to 500 becomes 100.
      for (int reader : host_.readers(device)) {
        auto place = places.find({reader, device, q});
        host_.set_position(
            reader, device, q,
            place == places.end() ? b.first : std::clamp(place->second, b.first, b.next));
      }
      // Counted from the slowest channel, so a record that several channels still lack counts
      // once: next 500 and a lowest place of 420 add 80.
      offered += b.next - lowest_place(device, q);
    }
  }
  if (offered > 0)
    out_.log(spdlog::level::info, -1,
             fmt::format("event store: {} record(s) not yet delivered to every channel offered "
                         "again",
                         offered));
  if (dropped > 0)
    out_.log(spdlog::level::info, -1,
             fmt::format("event store: {} record(s) dropped so far at the limit of {} a queue",
                         dropped, limit_));
  for (auto [device, n] : strangers)
    out_.log(spdlog::level::warn, -1,
             fmt::format("event store: {} record(s) of device {}, which no channel serves, kept", n,
                         device));
  return true;
}

void EventLog::push(const StoredEvent &e) {
  if (e.queue == Queue::change)
    host_.push_change(e.device, e.yx_no);
  else
    host_.push_soe(e.device, e.yx_no, e.state, host_.datetime_of(e.stamp_ms));
}

// The place of the channel that is furthest behind. Reader -1 is used for the queue's end, which
// is also the answer when the device has no readers.
int64_t EventLog::lowest_place(int devNo, Queue q) {
  standin::Host::Position end = host_.position(-1, devNo, q);
  int64_t lowest = end.end;
  for (int reader : host_.readers(devNo))
    lowest = std::min(lowest, host_.position(reader, devNo, q).confirmed);
  return lowest;
}

// The records are numbered as the queues will number them, kept, and then queued; a queue
// over its limit loses its oldest in the same transaction.
void EventLog::record(const std::vector<YxChange> &changes,
                      const std::vector<StoredState> &states) {
  // Each change yields two records per device, so 2 changes on 3 devices make 12. The numbers are
  // taken from the books even when the store is not written, which keeps them in step with the
  // queues.
  std::vector<StoredEvent> records;
  for (int device : devices_)
    for (const YxChange &c : changes)
      for (Queue q : {Queue::change, Queue::soe})
        records.push_back({device, q, books_[{device, q}].next++, c.yx_no, c.state, c.stamp_ms});
  // Queues the new records push over the limit, judged before anything is written. With first 0,
  // next 1005 and a limit of 1000, records below 5 go and 5 are counted as dropped.
  std::map<Key, Forget> over;
  for (const auto &[key, b] : books_)
    if (writing_ && b.next - b.first > limit_)
      over[key] = {key.first, key.second, b.next - limit_, b.next - limit_ - b.first};
  std::vector<Forget> forgets;
  for (const auto &[key, f] : over) forgets.push_back(f);
  std::string error;
  // A failed write clears writing_, so the loop below ends at once and the books keep their old
  // first and dropped. The records are pushed all the same.
  if (writing_ && !store_->add(records, forgets, states, error)) give_up_store(error);
  for (auto &[key, b] : books_) {
    if (!writing_) break;
    auto f = over.find(key);
    bool dropping = f != over.end();
    if (dropping) {
      b.first = f->second.below;
      b.dropped += f->second.dropped;
      host_.drop_before(key.first, key.second, b.first);
      // The flag still holds the outcome of the previous call, so a run of calls that each drop
      // records logs one warning, and a call without a drop arms it again.
      if (!b.dropping)
        out_.log(spdlog::level::warn, -1,
                 fmt::format("event store: device {} {} records over the limit of {}: the oldest "
                             "dropped ({} so far)",
                             key.first, name_of(key.second), limit_, b.dropped));
    }
    b.dropping = dropping;
    host_.set_backed(key.first, key.second, b.next);
  }
  for (const StoredEvent &e : records) push(e);
}

// Only marks the queue and posts one handler, so that many confirmations in a row share a single
// transaction. Queues without a book are ignored.
void EventLog::confirmed(int devNo, Queue q) {
  if (!books_.contains({devNo, q})) return;
  moved_[{devNo, q}] = true;
  if (store_posted_) return;
  store_posted_ = true;
  asio::post(io_, [this] { store_confirmed(); });
}

// The channels' places, and what every channel of a device has had is forgotten.
void EventLog::store_confirmed() {
  // Cleared before the work, so that a later confirmation posts a new handler.
  store_posted_ = false;
  std::vector<StoredReader> places;
  std::vector<Forget> forgets;
  for (auto &[key, more] : moved_) {
    if (!more) continue;
    more = false;
    auto [device, q] = key;
    for (int reader : host_.readers(device))
      places.push_back({reader, device, q, host_.position(reader, device, q).confirmed});
    Book &b = books_[key];
    // What lies below the slowest channel's place is no longer needed. It is passed on with a
    // dropped count of 0, because delivered records are not losses.
    int64_t lowest = lowest_place(device, q);
    if (lowest <= b.first) continue;
    forgets.push_back({device, q, lowest, 0});
    b.first = lowest;
  }
  if (!writing_) return;
  std::string error;
  if (!store_->confirm(places, forgets, error)) return give_up_store(error);
  for (const Forget &f : forgets)
    out_.log(spdlog::level::debug, -1,
             fmt::format("event store: device {} {} records before {} delivered to every channel",
                         f.device, name_of(f.queue), f.below));
}

// Serves channels behind the window, also after writing was given up. A failed read adds nothing
// and is logged the first time only.
void EventLog::read_backlog(int devNo, Queue q, int64_t from, size_t max,
                            std::vector<standin::Host::BacklogRecord> &out) {
  if (!books_.contains({devNo, q})) return;
  std::vector<StoredEvent> got;
  std::string error;
  if (!store_->read(devNo, q, from, max, got, error)) {
    if (!read_failed_) out_.log(spdlog::level::err, -1, error + "; what it holds is skipped");
    read_failed_ = true;
    return;
  }
  for (const StoredEvent &e : got) out.push_back({e.seq, e.yx_no, e.state, e.stamp_ms});
}

// Arms a timer for one look, whose handler arms the next by calling this again. The chain ends
// when the timer is cancelled or the store is given up.
void EventLog::watch_store(std::chrono::milliseconds every) {
  if (!writing_) return;
  every_ = every;
  watch_.expires_after(every_);
  watch_.async_wait([this](asio::error_code ec) {
    if (ec || !writing_) return;
    if (std::string why = store_->gone(); !why.empty()) return give_up_store(why);
    watch_store(every_);
  });
}

void EventLog::stop() { watch_.cancel(); }

// Clears writing_ but keeps store_, so that older records can still be read and the status line
// still appears, now with the reason. Nothing here sets writing_ again.
void EventLog::give_up_store(const std::string &why) {
  writing_ = false;
  lost_ = why;
  out_.log(spdlog::level::err, -1,
           fmt::format("{}; from now on the records are kept in memory only, {} a queue at the "
                       "most, until zelhost starts again",
                       why, host_.queue_capacity()));
}

// Waiting is the queue's end less the slowest channel's place, held at 0 or more. While the store
// is written, dropped records are left out by starting no lower than first.
std::vector<EventLog::Backlog> EventLog::backlog() {
  std::vector<Backlog> out;
  for (const auto &[key, b] : books_) {
    int64_t lowest = std::max(lowest_place(key.first, key.second), writing_ ? b.first : 0);
    int64_t waiting = host_.position(-1, key.first, key.second).end - lowest;
    out.push_back(
        {key.first, key.second, static_cast<size_t>(std::max<int64_t>(waiting, 0)), b.dropped});
  }
  return out;
}

// Sums over the queues what backlog() lists for each one; empty without a store.
std::string EventLog::status_line() {
  if (!store_) return {};
  int64_t waiting = 0, dropped = 0;
  for (const auto &[key, b] : books_) {
    int64_t lowest = std::max(lowest_place(key.first, key.second), writing_ ? b.first : 0);
    waiting += host_.position(-1, key.first, key.second).end - lowest;
    dropped += b.dropped;
  }
  std::string line =
      fmt::format("event store: {} record(s) waiting, {} dropped at the limit of {} a queue",
                  waiting, dropped, limit_);
  if (!lost_.empty()) line += "; not written since: " + lost_ + "; records kept in memory only";
  return line;
}

}  // namespace zelhost
