// SPDX-License-Identifier: MIT
#include "serve/due_queue.h"

namespace zelhost {

// Keeps a binary min-heap of item numbers ordered by at_, with pos_ mirroring each item's index so
// that set() finds an item without a search. Sifting compares times through at_, so an item's new
// time is stored before it moves. Item numbers must be below size(); nothing here checks them.
void DueQueue::set(size_t item, int64_t ms) {
  size_t index = pos_[item];
  at_[item] = ms;
  if (ms == kNever) {
    if (index != kOut) remove(index);
    return;
  }
  if (index == kOut) {
    heap_.push_back(item);
    pos_[item] = heap_.size() - 1;
    return up(heap_.size() - 1);
  }
  // The new time may be earlier or later. If up() moves the item, down() finds nothing to do; if
  // not, down() starts from the old place.
  up(index);
  down(pos_[item]);
}

std::optional<size_t> DueQueue::pop_due(int64_t now) {
  if (heap_.empty() || at_[heap_.front()] > now) return std::nullopt;
  size_t item = heap_.front();
  remove(0);
  at_[item] = kNever;
  return item;
}

void DueQueue::place(size_t index, size_t item) {
  heap_[index] = item;
  pos_[item] = index;
}

void DueQueue::up(size_t index) {
  size_t item = heap_[index];
  while (index > 0) {
    size_t parent = (index - 1) / 2;
    if (at_[heap_[parent]] <= at_[item]) break;
    place(index, heap_[parent]);
    index = parent;
  }
  place(index, item);
}

void DueQueue::down(size_t index) {
  size_t item = heap_[index];
  for (;;) {
    size_t child = 2 * index + 1;
    if (child >= heap_.size()) break;
    if (child + 1 < heap_.size() && at_[heap_[child + 1]] < at_[heap_[child]]) ++child;
    if (at_[heap_[child]] >= at_[item]) break;
    place(index, heap_[child]);
    index = child;
  }
  place(index, item);
}

void DueQueue::remove(size_t index) {
  size_t item = heap_[index];
  size_t last = heap_.back();
  heap_.pop_back();
  pos_[item] = kOut;
  if (index == heap_.size()) return;
  place(index, last);
  // The filler may come from another subtree, so it can be earlier than its new parent.
  up(index);
  down(pos_[last]);
}

}  // namespace zelhost
