// SPDX-License-Identifier: MIT
// A request's work on a worker's thread, and its result back on the request's thread
// within a bound: a worker busy for longer gives no answer (the request fails with 503)
// rather than holding the request, and the job, which owns all it uses, still runs there
// later. Nothing here waits inside a worker.
#ifndef ZELHOST_API_WORKER_JOB_H
#define ZELHOST_API_WORKER_JOB_H

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <vector>

#include "serve/worker.h"

namespace zelhost {

inline constexpr std::chrono::milliseconds kWorkerAnswer(2000);

template <typename T>
std::optional<T> on_worker(Worker &w, std::function<T()> job,
                           std::chrono::milliseconds limit = kWorkerAnswer) {
  auto done = std::make_shared<std::promise<T>>();
  std::future<T> result = done->get_future();
  w.post([done, job = std::move(job)] { done->set_value(job()); });
  if (result.wait_for(limit) != std::future_status::ready) return std::nullopt;
  return result.get();
}

// The job of every worker, `job(k)` on worker k, all of them within one bound.
template <typename T>
std::optional<std::vector<T>> on_every_worker(const std::vector<Worker *> &workers,
                                              std::function<T(size_t)> job,
                                              std::chrono::milliseconds limit = kWorkerAnswer) {
  std::vector<std::future<T>> results;
  for (size_t k = 0; k < workers.size(); ++k) {
    auto done = std::make_shared<std::promise<T>>();
    results.push_back(done->get_future());
    workers[k]->post([done, job, k] { done->set_value(job(k)); });
  }
  auto deadline = std::chrono::steady_clock::now() + limit;
  std::vector<T> out;
  for (auto &r : results) {
    if (r.wait_until(deadline) != std::future_status::ready) return std::nullopt;
    out.push_back(r.get());
  }
  return out;
}

}  // namespace zelhost

#endif  // ZELHOST_API_WORKER_JOB_H
