// SPDX-License-Identifier: MIT
// Where the driver library is mapped in this process: the address range of its loaded
// segments, by which calls made from inside the driver are told apart by their return
// address. Safe to use from inside the allocator: it allocates nothing.
#ifndef KZ_TEST_DRIVER_SEGMENTS_H
#define KZ_TEST_DRIVER_SEGMENTS_H

#include <link.h>

#include <cstdint>
#include <cstring>

namespace kztest {

struct Segments {
  uintptr_t lo = 0, hi = 0;
  bool found() const { return hi != 0; }
  bool contains(uintptr_t a) const { return a >= lo && a < hi; }
};

// The range of libkz_s.so's loaded segments; empty when it is not loaded.
inline Segments driver_segments() {
  Segments s;
  dl_iterate_phdr(
      [](dl_phdr_info *info, size_t, void *out) -> int {
        if (!info->dlpi_name || !std::strstr(info->dlpi_name, "libkz_s.so")) return 0;
        auto *seg = static_cast<Segments *>(out);
        seg->lo = UINTPTR_MAX;
        for (int i = 0; i < info->dlpi_phnum; ++i) {
          const auto &ph = info->dlpi_phdr[i];
          if (ph.p_type != PT_LOAD) continue;
          uintptr_t start = info->dlpi_addr + ph.p_vaddr;
          if (start < seg->lo) seg->lo = start;
          if (start + ph.p_memsz > seg->hi) seg->hi = start + ph.p_memsz;
        }
        return 1;
      },
      &s);
  return s;
}

}  // namespace kztest

#endif  // KZ_TEST_DRIVER_SEGMENTS_H
