// SPDX-License-Identifier: MIT
// The API's connections, bounded: cpp-httplib accepts a connection and hands it to its
// task queue, whose own pool would queue connections without end, a descriptor each.
// This queue holds at most `waiting` connections beyond those its threads serve; while
// it is full the listening thread waits, so further connections wait in the kernel's
// backlog and hold no descriptor of the process. The server frees the task queue it is
// given when it stops listening; it is given a handle, so that the queue itself lives as
// long as its owner and may be told to stop waiting at any time.
#ifndef ZELHOST_HTTP_QUEUE_H
#define ZELHOST_HTTP_QUEUE_H

#include <httplib.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace zelhost {

class HttpQueue {
 public:
  HttpQueue(size_t threads, size_t waiting);
  ~HttpQueue();
  HttpQueue(const HttpQueue &) = delete;
  HttpQueue &operator=(const HttpQueue &) = delete;
  // The descriptors the server holds at most: its listener, a connection and a file of
  // the page for each thread, the connections waiting, the one that waits to be queued.
  static constexpr size_t descriptors(size_t threads, size_t waiting) {
    return 1 + 2 * threads + waiting + 1;
  }

  // For httplib::Server::new_task_queue: a task queue that the server may free.
  httplib::TaskQueue *handle();

  // Waits while the queue is full.
  void enqueue(std::function<void()> fn);
  // Serves what is queued, then ends the threads.
  void shutdown();
  // The listening thread waits no more (the server stops): what comes is queued.
  void stop_waiting();

 private:
  void serve();

  size_t waiting_;
  std::mutex mutex_;
  std::condition_variable work_, room_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false, shut_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace zelhost

#endif  // ZELHOST_HTTP_QUEUE_H
