// SPDX-License-Identifier: MIT
// A worker thread: its own io_context, the channels it serves and the plants it steps.
// Each channel is served by one worker for its whole life, so its driver instance is only
// ever entered from that thread.
//
// A wake-up visits only what is due. Every channel, every plant's step and the commands
// of every plant's device on this worker is an item with the time it is next due, in one
// heap (serve/due_queue.h); the timer is set for the earliest. A channel says when it is
// due (Channel::next_due_ms): without a link, never; connected and with nothing in
// progress, at its silence reset, so a silent master costs nothing until a byte arrives.
// Times are rounded up to each channel's tick_ms and to kPlantTickMs for the plants,
// counted from one epoch, so that what falls on the same tick shares one wake-up: the
// plants all start on one tick and their periods keep them together, one wake-up a
// period. A wake-up runs in slices of at most kSlice and posts the rest behind the
// handlers that wait, so that the thousands of plants of a tick do not hold back the
// replies of the worker's channels for as long as they take.
#ifndef ZELHOST_WORKER_H
#define ZELHOST_WORKER_H

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>

#include "common/bounded_thread.h"
#include "plant/simulation.h"
#include "serve/channel.h"
#include "serve/due_queue.h"

namespace zelhost {

class Worker {
 public:
  // The grid of a plant's steps and answers, and the longest a wake-up runs before it
  // lets the socket handlers in.
  static constexpr int64_t kPlantTickMs = 10;
  static constexpr std::chrono::microseconds kSlice{250};

  Worker();
  ~Worker();
  Worker(const Worker &) = delete;
  Worker &operator=(const Worker &) = delete;

  asio::io_context &io() { return io_; }

  // Before start: a channel served here, with the plant whose device it is (or null),
  // and a plant stepped here.
  void serve(Channel &channel, Simulation *plant);
  void step(Simulation &plant);

  // The thread begins to serve.
  void start();
  // Runs `job` on the worker's thread (at once before start); for every channel.
  void post(std::function<void()> job);
  void each_channel(std::function<void(Channel &)> job);
  // Runs `first` (if any), then stops every channel, on the worker's thread, and waits
  // for the thread to end, at most kStopLimit: false when it did not end.
  bool stop(std::function<void()> first = {});

 private:
  static constexpr size_t kNone = SIZE_MAX;
  enum class Kind { channel, step, commands };
  struct Item {
    Kind kind;
    Channel *channel = nullptr;   // channel
    Simulation *plant = nullptr;  // every kind: the plant; null for a channel without one
    int device = 0;               // commands
    size_t commands = kNone;      // channel: the item of its device's commands
    uint64_t commands_seen = 0;   // channel: its count of commands when last looked at
  };

  size_t add(Item item);
  void reschedule(size_t item, int64_t now);
  void run(size_t item, int64_t now);
  void wake_at(int64_t ms);
  void tick();
  void run_due(int64_t now);
  void stop_here(const std::function<void()> &first);

  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  asio::steady_timer timer_;
  bool armed_ = false;
  int64_t wake_ms_ = 0;
  std::vector<Item> items_;
  // The commands item of each plant's device, while channels are added.
  std::map<std::pair<const Simulation *, int>, size_t> commands_of_;
  DueQueue due_;
  BoundedThread thread_;
  bool stopped_ = false;
};

}  // namespace zelhost

#endif  // ZELHOST_WORKER_H
