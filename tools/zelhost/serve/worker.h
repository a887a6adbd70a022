// SPDX-License-Identifier: MIT
// A worker thread: its own io_context, the channels it serves and the plants it steps,
// and one steady tick for all of them. Each channel is served by one worker for its whole
// life, so its driver instance is only ever entered from that thread. At every tick the
// worker steps its plants and runs the tick of each channel whose link is up and whose
// tick_ms has passed; channels without a link are not looked at. The timer is set for the
// next thing due, so a worker whose channels have no link wakes only when a plant moves.
#ifndef ZELHOST_WORKER_H
#define ZELHOST_WORKER_H

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>

#include "common/bounded_thread.h"
#include "plant/simulation.h"
#include "serve/channel.h"

namespace zelhost {

class Worker {
 public:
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
  struct Served {
    Channel *channel;
    Simulation *plant;
    int64_t due_ms = 0;
    bool up = false;
    bool listed = false;  // in up_
  };

  void link_changed(Served &s, bool up);
  void wake_at(int64_t ms);
  void tick();
  void stop_here(const std::function<void()> &first);

  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  asio::steady_timer timer_;
  bool armed_ = false;
  int64_t wake_ms_ = 0;
  std::vector<std::unique_ptr<Served>> served_;
  std::vector<Served *> up_;  // channels with a link, and some that just lost it
  bool dropped_ = false;      // a channel of up_ lost its link
  std::vector<Simulation *> plants_;
  BoundedThread thread_;
  bool stopped_ = false;
};

}  // namespace zelhost

#endif  // ZELHOST_WORKER_H
