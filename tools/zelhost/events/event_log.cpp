// SPDX-License-Identifier: MIT
// A store that fails while running (a full disk, say) costs durability, not records:
// they are still queued, and the log says so.
#include "events/event_log.h"

#include <algorithm>

#include <asio/post.hpp>
#include <fmt/format.h>

namespace zelhost {

EventLog::EventLog(asio::io_context &io, standin::Host &host, Output &out, std::vector<int> devices,
                   std::unique_ptr<EventStore> store)
    : io_(io), host_(host), out_(out), devices_(std::move(devices)), store_(std::move(store)) {
  if (store_)
    host_.on_taken = [this](int devNo, standin::Queue q, int64_t cursor) {
      taken(devNo, q, cursor);
    };
}

EventLog::~EventLog() {
  if (store_) host_.on_taken = nullptr;
}

bool EventLog::restore(std::string &error) {
  if (!store_) return true;
  std::vector<StoredEvent> kept;
  if (!store_->pending(kept, error)) return false;
  std::map<int, size_t> strangers;  // records of devices that no channel serves now
  size_t offered = 0;
  for (const StoredEvent &e : kept) {
    if (std::find(devices_.begin(), devices_.end(), e.device) == devices_.end()) {
      ++strangers[e.device];
      continue;
    }
    queue(e);
    ++offered;
  }
  if (!kept.empty())
    out_.log(spdlog::level::info, -1,
             fmt::format("event store: {} record(s) not yet taken offered again", offered));
  for (auto [device, n] : strangers)
    out_.log(spdlog::level::warn, -1,
             fmt::format("event store: {} record(s) of device {}, which no channel serves, kept", n,
                         device));
  return true;
}

void EventLog::queue(const StoredEvent &e) {
  int64_t seq =
      e.queue == standin::Queue::change
          ? host_.push_change(e.device, e.yx_no)
          : host_.push_soe(e.device, e.yx_no, e.state, standin::stamp_ms_to_datetime(e.stamp_ms));
  if (store_) kept_[{e.device, e.queue}].push_back({seq, e.id});
}

void EventLog::record(const std::vector<YxChange> &changes) {
  std::vector<StoredEvent> records;
  for (int device : devices_) {
    for (const YxChange &c : changes) {
      records.push_back({0, device, standin::Queue::change, c.yx_no, c.state, c.stamp_ms});
      records.push_back({0, device, standin::Queue::soe, c.yx_no, c.state, c.stamp_ms});
    }
  }
  std::string error;
  bool kept = !store_ || store_->add(records, error);
  if (!kept) {
    out_.log(spdlog::level::err, -1,
             fmt::format("{}; {} record(s) queued without being kept", error, records.size()));
    for (StoredEvent &e : records) e.id = 0;  // nothing to forget in the store
  }
  for (const StoredEvent &e : records) queue(e);
}

std::vector<EventLog::Backlog> EventLog::backlog() const {
  std::vector<Backlog> out;
  for (const auto &[key, kept] : kept_) out.push_back({key.first, key.second, kept.size()});
  return out;
}

void EventLog::taken(int devNo, standin::Queue q, int64_t cursor) {
  int64_t &reached = reached_[{devNo, q}];
  reached = std::max(reached, cursor);
  if (forget_posted_) return;
  forget_posted_ = true;
  asio::post(io_, [this] { forget_taken(); });
}

void EventLog::forget_taken() {
  forget_posted_ = false;
  for (auto &[key, cursor] : reached_) {
    std::deque<Kept> &kept = kept_[key];
    int64_t last = 0;
    while (!kept.empty() && kept.front().seq < cursor) {
      last = std::max(last, kept.front().id);
      kept.pop_front();
    }
    std::string error;
    if (last == 0) continue;
    if (store_->remove_through(key.first, key.second, last, error))
      out_.log(spdlog::level::debug, -1,
               fmt::format("event store: device {} took its {} records through {}", key.first,
                           key.second == standin::Queue::change ? "change" : "SOE", last));
    else
      out_.log(spdlog::level::err, -1, error);
  }
}

}  // namespace zelhost
