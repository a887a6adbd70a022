// SPDX-License-Identifier: MIT
// Time-outs of the tests that wait for a process: stretched for the sanitizer builds,
// which run several times slower, and by KZ_TEST_TIMEOUT_FACTOR (a whole number) on a
// machine that is busy. A time-out only bounds a wait for something that must come; a
// test never passes or fails by how long that took.
#ifndef KZ_TEST_TIMEOUTS_H
#define KZ_TEST_TIMEOUTS_H

#include <algorithm>
#include <cstdlib>

namespace kztest {

inline int timeout_factor() {
  static const int factor = [] {
    int f = 1;
    if (const char *env = std::getenv("KZ_TEST_TIMEOUT_FACTOR")) f = std::max(1, std::atoi(env));
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    f *= 4;
#endif
    return f;
  }();
  return factor;
}

template <typename Duration>
Duration scaled(Duration d) {
  return d * timeout_factor();
}

}  // namespace kztest

#endif  // KZ_TEST_TIMEOUTS_H
