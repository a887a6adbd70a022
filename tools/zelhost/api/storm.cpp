// SPDX-License-Identifier: MIT
#include "api/storm.h"

#include <algorithm>
#include <map>

#include "api/worker_job.h"

namespace zelhost {

namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

struct Storms::Part {
  // The parts of its storm still running, on every worker; the last one to end ends the
  // storm.
  struct Left {
    Left(int n, std::atomic<int> &storms) : parts(n), running(storms) {}
    std::atomic<int> parts;
    std::atomic<int> &running;
  };
  // Shared by the parts of one storm on all workers; the other fields belong to this part alone.
  std::shared_ptr<Left> left;
  uint64_t id;
  std::vector<StormTarget> targets;
  size_t outstations;  // of the whole storm
  int count;
  int spread_ms;
  Clock::time_point start;
  int next = 0;       // the switch each target makes next
  size_t target = 0;  // the next target to make it, when a slice ended in between
  uint64_t done = 0;

  // When switch k is due.
  Clock::time_point due(int k) const {
    // Reckoned from the start and not from the switch before, so delays do not add up. With
    // `count` 4 and a spread of 1000 the switches fall at 0, 250, 500 and 750 ms. The product is
    // taken in 64 bits, as it can exceed an int.
    return start + std::chrono::milliseconds(static_cast<int64_t>(k) * spread_ms / count);
  }
  void end() {
    // `fetch_sub` gives the value before it, so exactly one part sees 1 and the storm's slot is
    // given back once. Each part must therefore end once and no more.
    if (left->parts.fetch_sub(1) == 1) left->running.fetch_sub(1);
  }
};

// A worker's parts of the storms and its timer; everything here on the worker's thread.
class Storms::OnWorker {
 public:
  explicit OnWorker(Worker &w) : worker_(w), timer_(w.io()) {}

  void add(Part part) {
    parts_.push_back(std::move(part));
    arm(Clock::now());
  }

  void cancel() {
    // Parts dropped without `end` would keep their storm's slot taken for good.
    for (Part &p : parts_) p.end();
    parts_.clear();
    timer_.cancel();
    // A cancelled wait returns with an error and leaves `armed_` alone, so it is cleared here;
    // otherwise the next storm might not set the timer.
    armed_ = false;
  }

  std::vector<StormProgress> progress() const {
    std::vector<StormProgress> out;
    for (const Part &p : parts_)
      out.push_back({p.id, p.outstations, p.count, p.spread_ms, p.done,
                     static_cast<uint64_t>(p.count) * p.targets.size()});
    return out;
  }

  Worker &worker() { return worker_; }

 private:
  void arm(Clock::time_point at) {
    // One timer serves all parts, so only an earlier time moves it. Setting the new expiry cancels
    // the pending wait, whose handler then returns at the error test.
    if (armed_ && at >= wake_) return;
    armed_ = true;
    wake_ = at;
    timer_.expires_at(at);
    timer_.async_wait([this](asio::error_code ec) {
      if (ec) return;
      armed_ = false;
      run();
    });
  }

  void run() {
    Clock::time_point now = Clock::now();
    // One budget for all parts on this worker, spent in the order the storms were added.
    int budget = kSlice;
    for (Part &p : parts_) {
      while (budget > 0 && p.next < p.count && p.due(p.next) <= now) {
        for (; p.target < p.targets.size() && budget > 0; ++p.target, --budget) {
          StormTarget &t = p.targets[p.target];
          // Points are taken round robin: with three points, switches 0 to 4 use points 0, 1, 2,
          // 0, 1. The list must not be empty.
          t.plant->toggle_yx(t.points[static_cast<size_t>(p.next) % t.points.size()]);
          ++p.done;
        }
        // The slice ended within a switch; `target` keeps the place. With 3000 targets one slice
        // does 2048 and the next starts with the remaining 952.
        if (p.target < p.targets.size()) break;
        p.target = 0;
        ++p.next;
      }
    }
    // The predicate runs once for each part, so `end` may be called from it.
    std::erase_if(parts_, [](Part &p) {
      if (p.next < p.count) return false;
      p.end();
      return true;
    });
    // Goes through the timer even though it is due at once, so that handlers already waiting on
    // the worker can run in between.
    if (budget == 0) return arm(now);  // more is due: after the channels' turn
    Clock::time_point next = Clock::time_point::max();
    for (const Part &p : parts_) next = std::min(next, p.due(p.next));
    if (next != Clock::time_point::max()) arm(next);
  }

  Worker &worker_;
  asio::steady_timer timer_;
  std::vector<Part> parts_;
  bool armed_ = false;
  Clock::time_point wake_;
};

Storms::Storms(const StationParts &parts) : parts_(parts) {
  // Kept in the order of `parts.workers`, so a plant's `home` and the index of a worker job both
  // find the right entry.
  for (Worker *w : parts.workers) workers_.push_back(std::make_unique<OnWorker>(*w));
}

Storms::~Storms() = default;

uint64_t Storms::start(std::vector<std::pair<size_t, StormTarget>> targets, int count,
                       int spread_ms) {
  // The slot is taken first and given back if there was none, so two starts at the same moment
  // cannot both get the last one.
  if (running_.fetch_add(1) >= kMaxRunning) {
    running_.fetch_sub(1);
    return 0;
  }
  uint64_t id = ++ids_;
  std::map<size_t, std::vector<StormTarget>> by_worker;
  for (auto &[o, t] : targets) by_worker[parts_.outstations[o].home].push_back(std::move(t));
  // Counts only the workers that have targets, and is complete before the first part is posted; a
  // quick part could otherwise end the storm early.
  auto left = std::make_shared<Part::Left>(static_cast<int>(by_worker.size()), running_);
  Clock::time_point start = Clock::now();
  for (auto &[k, mine] : by_worker) {
    OnWorker *w = workers_[k].get();
    // `targets` still has its full size here: its elements were moved from, not removed.
    Part part{left, id, std::move(mine), targets.size(), count, spread_ms, start};
    w->worker().post([w, part = std::move(part)]() mutable { w->add(std::move(part)); });
  }
  return id;
}

std::optional<std::vector<StormProgress>> Storms::progress() {
  std::vector<OnWorker *> ws;
  for (auto &w : workers_) ws.push_back(w.get());
  auto parts = on_every_worker<std::vector<StormProgress>>(
      parts_.workers, [ws](size_t k) { return ws[k]->progress(); });
  if (!parts) return std::nullopt;
  std::map<uint64_t, StormProgress> all;
  for (const auto &list : *parts)
    for (const StormProgress &p : list) {
      // The first part seen of a storm makes the entry with zero counts, and every part then adds
      // its own: 40 of 100 and 10 of 50 give 50 of 150.
      StormProgress &s =
          all.try_emplace(p.id, StormProgress{p.id, p.outstations, p.count, p.spread_ms, 0, 0})
              .first->second;
      s.done += p.done;
      s.total += p.total;
    }
  std::vector<StormProgress> out;
  for (auto &[id, p] : all) out.push_back(p);
  return out;
}

// Only posts the work, so storms may still be running when this returns.
void Storms::cancel() {
  for (auto &w : workers_) {
    OnWorker *mine = w.get();
    mine->worker().post([mine] { mine->cancel(); });
  }
}

}  // namespace zelhost
