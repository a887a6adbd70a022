// SPDX-License-Identifier: MIT
#include "serve/worker.h"

#include <algorithm>
#include <chrono>

#include <asio/post.hpp>

namespace zelhost {

namespace {

int64_t steady_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

Worker::Worker() : work_(asio::make_work_guard(io_)), timer_(io_) {}

Worker::~Worker() { stop(); }

void Worker::serve(Channel &channel, Simulation *plant) {
  auto s = std::make_unique<Served>(Served{&channel, plant});
  Served &mine = *s;
  channel.link_changed = [this, &mine](bool up) { link_changed(mine, up); };
  served_.push_back(std::move(s));
}

void Worker::step(Simulation &plant) { plants_.push_back(&plant); }

void Worker::link_changed(Served &s, bool up) {
  s.up = up;
  if (!up) {
    dropped_ = true;
    return;
  }
  s.due_ms = steady_ms() + s.channel->tick_ms();
  if (!s.listed) {
    s.listed = true;
    up_.push_back(&s);
  }
  wake_at(s.due_ms);
}

void Worker::start() {
  if (served_.empty() && plants_.empty()) return;
  if (!plants_.empty()) wake_at(steady_ms());
  thread_.start([this] { io_.run(); });
}

// The timer is set only when that is earlier than it is set already.
void Worker::wake_at(int64_t ms) {
  if (stopped_ || (armed_ && ms >= wake_ms_)) return;
  armed_ = true;
  wake_ms_ = ms;
  timer_.expires_at(std::chrono::steady_clock::time_point(std::chrono::milliseconds(ms)));
  timer_.async_wait([this](asio::error_code ec) {
    if (ec || stopped_) return;  // set again, or stopped
    armed_ = false;
    tick();
  });
}

void Worker::tick() {
  int64_t now = steady_ms();
  int64_t next = INT64_MAX;
  for (Simulation *plant : plants_) {
    plant->step_plant(now);
    next = std::min(next, plant->next_due_ms());
  }
  if (dropped_) {
    std::erase_if(up_, [](Served *s) {
      if (s->up) return false;
      s->listed = false;
      return true;
    });
    dropped_ = false;
  }
  // A channel's tick may drop its link: up_ keeps it until the next tick.
  for (size_t i = 0; i < up_.size(); ++i) {
    Served &s = *up_[i];
    if (!s.up) continue;
    if (s.plant) s.plant->serve(s.channel->device(), now);
    if (now >= s.due_ms) {
      s.due_ms = now + s.channel->tick_ms();
      s.channel->tick();
    }
    if (s.up) next = std::min(next, s.due_ms);
  }
  if (next != INT64_MAX) wake_at(next);
}

void Worker::post(std::function<void()> job) {
  if (thread_.joinable())
    asio::post(io_, std::move(job));
  else
    job();
}

void Worker::each_channel(std::function<void(Channel &)> job) {
  post([this, job = std::move(job)] {
    for (auto &s : served_) job(*s->channel);
  });
}

void Worker::stop_here(const std::function<void()> &first) {
  if (first) first();
  stopped_ = true;
  timer_.cancel();
  for (auto &s : served_) s->channel->stop();
  work_.reset();
}

bool Worker::stop(std::function<void()> first) {
  if (!thread_.joinable()) {
    if (!stopped_) stop_here(first);
    return true;
  }
  asio::post(io_, [this, first = std::move(first)] { stop_here(first); });
  return thread_.join_within();
}

}  // namespace zelhost
