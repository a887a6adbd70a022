// SPDX-License-Identifier: MIT
// When each thing a worker serves is next due: a binary heap of items numbered by the
// worker, indexed by item, so that an item's time moves or goes in O(log n) and a
// wake-up takes only what is due. Times are steady-clock milliseconds; an item without
// a time is not in the heap and costs nothing.
#ifndef ZELHOST_DUE_QUEUE_H
#define ZELHOST_DUE_QUEUE_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace zelhost {

inline constexpr int64_t kNever = INT64_MAX;

// `ms` rounded up to a multiple of `tick`, so that everything on the same tick is due at
// the same moment and one wake-up serves it all. kNever stays kNever.
inline int64_t align_up(int64_t ms, int64_t tick) {
  if (ms == kNever || tick <= 1) return ms;
  int64_t q = ms / tick + (ms % tick > 0 ? 1 : 0);
  return q * tick;
}

class DueQueue {
 public:
  // Items 0 to n - 1, none due.
  void resize(size_t n) {
    pos_.resize(n, kOut);
    at_.resize(n, kNever);
  }
  size_t size() const { return pos_.size(); }

  // The item is due at `ms`, or with kNever not at all.
  void set(size_t item, int64_t ms);
  int64_t at(size_t item) const { return at_[item]; }
  // The earliest time of any item; kNever when none is due.
  int64_t next_ms() const { return heap_.empty() ? kNever : at_[heap_.front()]; }
  // The item due earliest, taken off the heap, when that is at `now` or before.
  std::optional<size_t> pop_due(int64_t now);

 private:
  static constexpr size_t kOut = SIZE_MAX;  // the item is not in the heap
  void place(size_t index, size_t item);
  void up(size_t index);
  void down(size_t index);
  void remove(size_t index);

  std::vector<size_t> heap_;  // items; the earliest first
  std::vector<size_t> pos_;   // by item: its index in heap_, or kOut
  std::vector<int64_t> at_;   // by item
};

}  // namespace zelhost

#endif  // ZELHOST_DUE_QUEUE_H
