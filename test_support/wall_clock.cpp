// SPDX-License-Identifier: MIT
#include "wall_clock.h"

#include <ctime>
#include <optional>

namespace {

struct WallClock {
  std::optional<int64_t> fixed;
  uint64_t calls = 0;
};

// Process-wide by nature: it stands in for the C library's clock.
WallClock &clock_state() {
  static WallClock c;
  return c;
}

}  // namespace

namespace kztest {

void set_wall_clock(int64_t seconds) { clock_state().fixed = seconds; }
void advance_wall_clock(int64_t seconds) {
  auto &c = clock_state();
  // With no fixed time set, counting starts from 0 and not from the real time: advancing by 5 then
  // fixes the clock at 5.
  c.fixed = c.fixed.value_or(0) + seconds;
}
void use_real_wall_clock() { clock_state().fixed.reset(); }
uint64_t wall_clock_calls() { return clock_state().calls; }

}  // namespace kztest

extern "C" time_t time(time_t *out) noexcept {
  auto &c = clock_state();
  ++c.calls;
  time_t now;
  if (c.fixed) {
    now = static_cast<time_t>(*c.fixed);
  } else {
    timespec ts{};
    // Calling time() here would come back to this very function, so the real time is taken from
    // clock_gettime.
    clock_gettime(CLOCK_REALTIME, &ts);
    now = ts.tv_sec;
  }
  if (out) *out = now;
  return now;
}
