// SPDX-License-Identifier: MIT
#include "api/http_queue.h"

namespace zelhost {

namespace {

// Holds nothing but a reference, so the HttpQueue must outlive it. Deleting a handle leaves
// threads and jobs alone; a shutdown through it ends the shared queue for good.
class Handle final : public httplib::TaskQueue {
 public:
  explicit Handle(HttpQueue &queue) : queue_(queue) {}
  void enqueue(std::function<void()> fn) override { queue_.enqueue(std::move(fn)); }
  void shutdown() override { queue_.shutdown(); }

 private:
  HttpQueue &queue_;
};

}  // namespace

httplib::TaskQueue *HttpQueue::handle() { return new Handle(*this); }

// The threads use the mutex, the jobs and the flags as soon as they start, so threads_ must stay
// the last member declared.
HttpQueue::HttpQueue(size_t threads, size_t waiting) : waiting_(waiting) {
  for (size_t k = 0; k < threads; ++k) threads_.emplace_back([this] { serve(); });
}

HttpQueue::~HttpQueue() { shutdown(); }

void HttpQueue::enqueue(std::function<void()> fn) {
  {
    std::unique_lock lock(mutex_);
    // Either flag lets a job in beyond the limit, so the caller cannot block for room that never
    // comes.
    room_.wait(lock, [this] { return jobs_.size() < waiting_ || stopping_ || shut_; });
    jobs_.push_back(std::move(fn));
  }
  work_.notify_one();
}

void HttpQueue::stop_waiting() {
  std::lock_guard lock(mutex_);
  stopping_ = true;
  room_.notify_all();
}

void HttpQueue::shutdown() {
  {
    std::lock_guard lock(mutex_);
    // A later call, such as the destructor's, returns here, so no thread is joined twice.
    if (shut_) return;
    shut_ = true;
  }
  work_.notify_all();
  room_.notify_all();
  for (std::thread &t : threads_) t.join();
}

void HttpQueue::serve() {
  for (;;) {
    std::function<void()> fn;
    {
      std::unique_lock lock(mutex_);
      work_.wait(lock, [this] { return !jobs_.empty() || shut_; });
      // What was accepted is served even at the end: each job closes its connection.
      if (jobs_.empty()) return;
      fn = std::move(jobs_.front());
      jobs_.pop_front();
    }
    room_.notify_one();
    fn();
  }
}

}  // namespace zelhost
