// SPDX-License-Identifier: MIT
#include "api/stream.h"

#include <algorithm>
#include <cstring>

#include <nlohmann/json.hpp>

namespace zelhost {

namespace {

const char *kind_name(StreamKind k) {
  switch (k) {
    case kStreamLog:
      return "log";
    case kStreamMonitor:
      return "monitor";
    case kStreamEvents:
      return "soe";
  }
  return "?";
}

}  // namespace

Stream::Stream(const StationParts &parts) : parts_(parts), shown_(parts.outstations.size(), -1) {
  // Started in the body, when every member the scan uses has been built.
  scanner_ = std::thread([this] { scan(); });
}

Stream::~Stream() {
  stop();
  if (scanner_.joinable()) scanner_.join();
}

void Stream::publish(StreamKind kind, const std::string &json) {
  // Put together before the lock is taken, to hold it briefly. `json` has to be a single line,
  // since a line break would end the data field.
  std::string line = std::string("event: ") + kind_name(kind) + "\ndata: " + json + "\n\n";
  std::lock_guard<std::mutex> hold(lock_);
  for (auto &c : clients_) {
    if (!(c->kinds & kind) || c->dropped) continue;
    // Either limit drops the client, the line at hand included. Its queue is freed at once, but it
    // keeps its place among the clients until `leave`.
    if (c->queue.size() >= kMaxQueued || c->bytes + line.size() > kMaxQueuedBytes) {
      c->dropped = true;
      c->queue.clear();
      c->bytes = 0;
      dropped_.fetch_add(1, std::memory_order_relaxed);
      c->wake.notify_one();
      continue;
    }
    c->bytes += line.size();
    c->queue.push_back(line);
    // The client's thread sleeps only while its queue is empty, so only the first line has to wake
    // it.
    if (c->queue.size() == 1) c->wake.notify_one();
  }
}

std::shared_ptr<Stream::Client> Stream::join(unsigned kinds, const std::string &peer) {
  // Keeps the scan away from `shown_` while it is moved forward. It comes before `lock_` because
  // the scan publishes while holding it; the opposite order could deadlock.
  std::lock_guard<std::mutex> scanning(scan_lock_);
  std::lock_guard<std::mutex> hold(lock_);
  if (stopping_ || clients_.size() >= kMaxClients) return nullptr;
  auto c = std::make_shared<Client>();
  c->kinds = kinds;
  c->peer = peer;
  // Events from now on: what the queues hold already is not news.
  if ((kinds & kStreamEvents) && !(wanted_ & kStreamEvents))
    for (size_t i = 0; i < shown_.size(); ++i)
      if (standin::Device *d = device_of(i)) {
        std::lock_guard<std::mutex> q(d->soe.lock);
        shown_[i] = d->soe.next_seq();
      }
  clients_.push_back(c);
  rewant();
  scan_wake_.notify_one();
  return c;
}

// The lines are taken in one go and joined outside the lock, which the station's threads
// are waiting for meanwhile.
bool Stream::next(Client &c, std::string &text, std::chrono::milliseconds wait) {
  std::deque<std::string> lines;
  {
    std::unique_lock<std::mutex> hold(lock_);
    // When the time runs out with nothing queued, the call still returns true, with an empty text.
    c.wake.wait_for(hold, wait, [&] { return stopping_ || c.dropped || !c.queue.empty(); });
    if (stopping_ || c.dropped) return false;
    lines.swap(c.queue);
    c.bytes = 0;
  }
  text.clear();
  for (const std::string &l : lines) text += l;
  return true;
}

bool Stream::leave(const std::shared_ptr<Client> &c) {
  std::lock_guard<std::mutex> hold(lock_);
  std::erase(clients_, c);
  // Worked out again from the clients that remain, so `wants` turns false once the last one
  // interested in a kind has left.
  rewant();
  return c->dropped;
}

void Stream::rewant() {
  unsigned w = 0;
  for (auto &c : clients_)
    if (!c->dropped) w |= c->kinds;
  // The kinds are bits: one client for log lines (1) and one for SOE events (4) make 5.
  wanted_.store(w, std::memory_order_relaxed);
}

void Stream::stop() {
  std::lock_guard<std::mutex> hold(lock_);
  stopping_ = true;
  for (auto &c : clients_) c->wake.notify_one();
  scan_wake_.notify_one();
}

size_t Stream::clients() const {
  std::lock_guard<std::mutex> hold(lock_);
  return clients_.size();
}

standin::Device *Stream::device_of(size_t outstation) const {
  const ServedOutstation &so = parts_.outstations[outstation];
  if (so.channels.empty()) return nullptr;
  return parts_.host->device(parts_.channels[so.channels[0]].channel->device());
}

void Stream::scan() {
  std::vector<std::string> events;
  for (;;) {
    {
      std::unique_lock<std::mutex> hold(lock_);
      // Sleeps one scan interval, or less when the stream stops.
      scan_wake_.wait_for(hold, kScan, [&] { return stopping_; });
      if (stopping_) return;
    }
    // With nobody listening the queues are left alone and `shown_` falls behind; `join` brings it
    // up to date for the next client that wants events.
    if (!wants(kStreamEvents)) continue;
    std::lock_guard<std::mutex> scanning(scan_lock_);
    for (size_t i = 0; i < shown_.size(); ++i) {
      standin::Device *d = device_of(i);
      if (!d) continue;
      events.clear();
      {
        // Held only while the records become text. Publishing waits until it is released, so the
        // device's queue is not held up by the clients' lock.
        std::lock_guard<std::mutex> q(d->soe.lock);
        // Records that left the queue before they were shown are passed over: with 50 to show next
        // and 80 the oldest kept, it goes on at 80.
        int64_t from = std::max(shown_[i], d->soe.first_seq);
        for (int64_t seq = from; seq < d->soe.next_seq(); ++seq) {
          const zel_soe_t &r = d->soe.records[static_cast<size_t>(seq - d->soe.first_seq)];
          int64_t stamp = 0;
          std::memcpy(&stamp, r.stamp, sizeof stamp);
          events.push_back(nlohmann::json{
              {"outstation", i},
              {"seq", seq},
              {"yx_no", r.iYxNo},
              {"state", r.byState & 1},
              {"time_ms",
               stamp}}.dump());
        }
        // Set under the same lock as the loop, so a record added just afterwards is neither missed
        // nor shown twice.
        shown_[i] = d->soe.next_seq();
      }
      for (const std::string &e : events) publish(kStreamEvents, e);
    }
  }
}

}  // namespace zelhost
