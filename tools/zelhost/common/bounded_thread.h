// SPDX-License-Identifier: MIT
// A thread whose end can be waited for with a limit: a worker or a device thread stuck
// in a call that does not return must not hold up the end of the process. One that does
// not end in time is let go (detached) and said so; its owner then ends the process
// without running the destructors that thread still uses.
#ifndef ZELHOST_BOUNDED_THREAD_H
#define ZELHOST_BOUNDED_THREAD_H

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <thread>

namespace zelhost {

// How long zelhost waits at its end for each thread to stop.
inline constexpr std::chrono::seconds kStopLimit{5};

class BoundedThread {
 public:
  void start(std::function<void()> body) {
    auto ended = std::make_shared<std::promise<void>>();
    done_ = ended->get_future();
    thread_ = std::thread([body = std::move(body), ended] {
      body();
      ended->set_value();
    });
  }
  bool joinable() const { return thread_.joinable(); }
  // Joins the thread when it ends within `limit`; false, with the thread let go, when not.
  bool join_within(std::chrono::milliseconds limit = kStopLimit) {
    if (!thread_.joinable()) return true;
    if (done_.wait_for(limit) != std::future_status::ready) {
      thread_.detach();
      return false;
    }
    thread_.join();
    return true;
  }

 private:
  std::thread thread_;
  std::future<void> done_;
};

}  // namespace zelhost

#endif  // ZELHOST_BOUNDED_THREAD_H
