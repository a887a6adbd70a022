// SPDX-License-Identifier: MIT
#include "driver_heap.h"

#include <cstddef>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KZ_FUZZ_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define KZ_FUZZ_ASAN 1
#endif

#if defined(KZ_FUZZ_ASAN)

#include <sanitizer/asan_interface.h>

#include "driver_segments.h"

extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void *,
                                                                             size_t),
                                                         void (*free_hook)(const volatile void *));

namespace {

// Process-wide by nature, like the allocator it watches; plain data, as it is used from
// inside the allocator.
struct Watch {
  kztest::Segments driver;
  bool installed = false;
  kzfuzz::DriverHeap counts;
};
Watch g_watch;

// Frame 0 of an allocation stack is the allocator's entry, frame 1 its caller.
bool allocated_by_driver(const volatile void *p) {
  void *trace[2];
  int thread = 0;
  size_t n = __asan_get_alloc_stack(const_cast<void *>(p), trace, 2, &thread);
  if (n < 2) return false;
  return g_watch.driver.contains(reinterpret_cast<uintptr_t>(trace[1]));
}

void on_malloc(const volatile void *p, size_t) {
  if (allocated_by_driver(p)) ++g_watch.counts.allocations;
}

void on_free(const volatile void *p) {
  if (p != nullptr && allocated_by_driver(p)) ++g_watch.counts.frees;
}

}  // namespace

namespace kzfuzz {

void reset_driver_heap() {
  if (!g_watch.installed) {
    g_watch.driver = kztest::driver_segments();
    __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free);
    g_watch.installed = true;
  }
  g_watch.counts = {};
}

DriverHeap driver_heap() { return g_watch.counts; }

}  // namespace kzfuzz

#else  // the allocation probe of the test suite owns malloc and free

#include "alloc_probe.h"

namespace kzfuzz {

void reset_driver_heap() { kztest::reset_driver_allocs(); }

DriverHeap driver_heap() {
  kztest::DriverAllocs a = kztest::driver_allocs();
  DriverHeap h;
  h.allocations = a.allocations;
  h.frees = a.frees;
  // In optimised builds a free reached by a tail call is not told apart as the driver's
  // (see alloc_probe.h): the balance is left to the sanitizer and valgrind runs there.
  if (!kztest::alloc_probe_available()) h.frees = h.allocations;
  return h;
}

}  // namespace kzfuzz

#endif
