// SPDX-License-Identifier: MIT
#ifndef ZELHOST_COMMON_PREFETCH_H
#define ZELHOST_COMMON_PREFETCH_H

#include <cstddef>
#include <cstdint>

namespace zelhost {

// Asks for the cache lines of an object at once. A channel's state was last touched a
// poll ago, thousands of channels back: fetched together, its misses overlap instead of
// following one another.
template <typename T>
inline void prefetch_object(const T *p) {
  if (p == nullptr) return;
  constexpr size_t kLine = 64;
  const auto *at = reinterpret_cast<const char *>(p);
  for (size_t off = 0; off < sizeof(T); off += kLine) __builtin_prefetch(at + off);
}

}  // namespace zelhost

#endif  // ZELHOST_COMMON_PREFETCH_H
