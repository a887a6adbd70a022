// SPDX-License-Identifier: MIT
// The wait between attempts to reach a peer that is away: a tcp-client channel's master,
// a field device. Doubling from a minimum up to a maximum keeps a peer that stays away
// from being hammered, and one that comes back is tried again soon.
#ifndef ZELHOST_BACKOFF_H
#define ZELHOST_BACKOFF_H

#include <algorithm>
#include <chrono>

namespace zelhost {

// Waits between attempts: from `min`, doubling up to `max`; reset after a success.
class Backoff {
 public:
  Backoff(int min_ms, int max_ms) : min_(min_ms), max_(max_ms), next_(min_ms) {}
  std::chrono::milliseconds next() {
    int now = next_;
    next_ = std::min(next_ * 2, max_);
    return std::chrono::milliseconds(now);
  }
  void reset() { next_ = min_; }

 private:
  int min_, max_, next_;
};

}  // namespace zelhost

#endif  // ZELHOST_BACKOFF_H
