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

size_t Worker::add(Item item) {
  items_.push_back(item);
  due_.resize(items_.size());
  return items_.size() - 1;
}

// The channels of one device share the item of its commands.
void Worker::serve(Channel &channel, Simulation *plant) {
  size_t commands = kNone;
  if (plant) {
    auto [at, fresh] = commands_of_.try_emplace({plant, channel.device()}, kNone);
    if (fresh) at->second = add({Kind::commands, nullptr, plant, channel.device()});
    commands = at->second;
  }
  size_t mine = add({Kind::channel, &channel, plant, 0, commands});
  channel.schedule_changed = [this, mine] { reschedule(mine, steady_ms()); };
}

void Worker::step(Simulation &plant) { add({Kind::step, nullptr, &plant}); }

// Every plant steps first on the same tick: a plant stepped at the tick's time is next
// due a whole number of ticks later, so that the worker's plants stay on one tick and
// cost one wake-up a period between them.
void Worker::start() {
  if (items_.empty()) return;
  int64_t first = align_up(steady_ms(), kPlantTickMs);
  for (size_t i = 0; i < items_.size(); ++i)
    if (items_[i].kind == Kind::step) due_.set(i, first);
  wake_at(due_.next_ms());
  thread_.start([this] { io_.run(); });
}

// An item is never due again at `now` or before: a wake-up ends. A channel that is due
// later than it stands in the heap (a poll moved its silence reset on) keeps its place:
// it wakes once early and takes its new time then, so that a poll costs no move in the
// heap.
void Worker::reschedule(size_t i, int64_t now) {
  Item &item = items_[i];
  int64_t due = kNever;
  switch (item.kind) {
    case Kind::channel:
      due = item.channel->next_due_ms(now);
      // Only a pass of a channel on the device hands its plant a command.
      if (item.commands != kNone && item.channel->commands_seen() != item.commands_seen) {
        item.commands_seen = item.channel->commands_seen();
        reschedule(item.commands, now);
      }
      break;
    case Kind::step:
      due = align_up(item.plant->next_due_ms(), kPlantTickMs);
      break;
    case Kind::commands:
      due = align_up(item.plant->serve_due_ms(item.device), kPlantTickMs);
      break;
  }
  if (due != kNever) due = std::max(due, now + 1);
  if (item.kind == Kind::channel && due >= due_.at(i) && due_.at(i) != kNever) return;
  due_.set(i, due);
  if (due != kNever) wake_at(due);
}

void Worker::run(size_t i, int64_t now) {
  Item &item = items_[i];
  switch (item.kind) {
    case Kind::channel:
      item.channel->tick();
      break;
    case Kind::step:
      item.plant->step_plant(now);
      break;
    case Kind::commands:
      item.plant->serve(item.device, now);
      break;
  }
  reschedule(i, now);
}

// The timer is set only when that is earlier than it is set already.
void Worker::wake_at(int64_t ms) {
  if (stopped_ || ms == kNever || (armed_ && ms >= wake_ms_)) return;
  armed_ = true;
  wake_ms_ = ms;
  timer_.expires_at(std::chrono::steady_clock::time_point(std::chrono::milliseconds(ms)));
  timer_.async_wait([this](asio::error_code ec) {
    if (ec || stopped_) return;  // set again, or stopped
    armed_ = false;
    tick();
  });
}

void Worker::tick() { run_due(steady_ms()); }

// The items due at `now`, each run with that time also when a slice runs later: the
// plants of one tick stay on it. What is left after kSlice waits behind the handlers
// posted or ready meanwhile (a master's bytes among them) and goes on from there.
void Worker::run_due(int64_t now) {
  const auto until = std::chrono::steady_clock::now() + kSlice;
  while (std::optional<size_t> i = due_.pop_due(now)) {
    run(*i, now);
    if (std::chrono::steady_clock::now() >= until && due_.next_ms() <= now) {
      asio::post(io_, [this, now] {
        if (!stopped_) run_due(now);
      });
      return;
    }
  }
  wake_at(due_.next_ms());
}

void Worker::post(std::function<void()> job) {
  if (thread_.joinable())
    asio::post(io_, std::move(job));
  else
    job();
}

void Worker::each_channel(std::function<void(Channel &)> job) {
  post([this, job = std::move(job)] {
    for (Item &item : items_)
      if (item.kind == Kind::channel) job(*item.channel);
  });
}

void Worker::stop_here(const std::function<void()> &first) {
  if (first) first();
  stopped_ = true;
  timer_.cancel();
  for (Item &item : items_)
    if (item.kind == Kind::channel) item.channel->stop();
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
