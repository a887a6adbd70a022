// SPDX-License-Identifier: MIT
// Silence on a channel: after `wait` without a good frame the host resets the driver
// (reason 1), and again every `interval` while the silence lasts. Times are steady-clock
// milliseconds; a wait of 0 or less switches the watch off.
#ifndef ZELHOST_SILENCE_H
#define ZELHOST_SILENCE_H

#include <cstdint>

namespace zelhost {

class SilenceWatch {
 public:
  // An interval of 0 or less repeats after `wait_ms`.
  SilenceWatch(int64_t wait_ms, int64_t interval_ms)
      : wait_(wait_ms), interval_(interval_ms > 0 ? interval_ms : wait_ms) {}

  int64_t wait_ms() const { return wait_; }
  // When due() next turns true; INT64_MAX when the watch is off.
  int64_t next_ms() const { return wait_ <= 0 ? INT64_MAX : next_; }

  // The link opened, or a good frame arrived.
  void restart(int64_t now) { next_ = now + wait_; }
  // True once per elapsed wait or interval.
  bool due(int64_t now) {
    if (wait_ <= 0 || now < next_) return false;
    next_ = now + interval_;
    return true;
  }

 private:
  int64_t wait_;
  int64_t interval_;
  int64_t next_ = 0;
};

}  // namespace zelhost

#endif  // ZELHOST_SILENCE_H
