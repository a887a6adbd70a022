// SPDX-License-Identifier: MIT
#include "alloc_probe.h"

#include <cstddef>

#include "driver_segments.h"

#if defined(__SANITIZE_ADDRESS__)
#define KZ_ALLOC_PROBE 0
#else
#define KZ_ALLOC_PROBE 1
#endif

#if KZ_ALLOC_PROBE

extern "C" {
void *__libc_malloc(size_t);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);
void __libc_free(void *);
}

namespace {

// Process-wide by nature, like the allocator it watches. Plain data only: it is used
// from inside malloc, before and after static constructors run.
struct ProbeState {
  kztest::Segments driver;
  bool located = false;
  kztest::DriverAllocs counts;
  uint64_t fail_at = 0;
};
ProbeState g_probe;

bool from_driver(void *ret) {
  return g_probe.located && g_probe.driver.contains(reinterpret_cast<uintptr_t>(ret));
}

// True when this driver allocation is the one to fail; counts it otherwise.
bool refuse_allocation() {
  ++g_probe.counts.attempts;
  if (g_probe.fail_at != 0 && g_probe.counts.attempts == g_probe.fail_at) return true;
  ++g_probe.counts.allocations;
  return false;
}

}  // namespace

extern "C" {

void *malloc(size_t n) {
  if (from_driver(__builtin_return_address(0)) && refuse_allocation()) return nullptr;
  return __libc_malloc(n);
}

void *calloc(size_t n, size_t size) {
  if (from_driver(__builtin_return_address(0)) && refuse_allocation()) return nullptr;
  return __libc_calloc(n, size);
}

void *realloc(void *p, size_t n) {
  if (from_driver(__builtin_return_address(0)) && refuse_allocation()) return nullptr;
  return __libc_realloc(p, n);
}

void free(void *p) {
  if (p && from_driver(__builtin_return_address(0))) ++g_probe.counts.frees;
  __libc_free(p);
}

}  // extern "C"

namespace kztest {

// An optimised driver may leave a function by a tail call to free or calloc, whose
// return address is then its caller's: the counts are exact only in builds without
// optimisation, so the tests that need exact counts skip in the others. Counting the
// allocations of a pass (none expected) stays meaningful in every build.
#if defined(__OPTIMIZE__)
bool alloc_probe_available() { return false; }
#else
bool alloc_probe_available() { return true; }
#endif

DriverAllocs driver_allocs() { return g_probe.counts; }

void reset_driver_allocs() {
  if (!g_probe.located) {
    g_probe.driver = driver_segments();
    g_probe.located = g_probe.driver.found();
  }
  g_probe.counts = {};
  g_probe.fail_at = 0;
}

void fail_driver_alloc_at(uint64_t n) {
  g_probe.fail_at = n == 0 ? 0 : g_probe.counts.attempts + n;
}

}  // namespace kztest

#else  // AddressSanitizer owns the allocator

namespace kztest {
bool alloc_probe_available() { return false; }
DriverAllocs driver_allocs() { return {}; }
void reset_driver_allocs() {}
void fail_driver_alloc_at(uint64_t) {}
}  // namespace kztest

#endif
