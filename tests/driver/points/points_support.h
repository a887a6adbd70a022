// SPDX-License-Identifier: MIT
// Helpers for the point model tests: reading tables and rings back as plain values,
// picking log lines, and an instance wired like a new one but with nothing built.
#ifndef KZ_TEST_POINTS_SUPPORT_H
#define KZ_TEST_POINTS_SUPPORT_H

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "alloc_probe.h"
#include "points/points.h"
#include "station.h"

// Tests that watch the driver's allocations skip where the probe is compiled out.
#define KZ_SKIP_WITHOUT_ALLOC_PROBE() \
  if (!kztest::alloc_probe_available()) GTEST_SKIP() << "allocation probe not available"

namespace kzpoints {

// int16PtNo, GroupNo, OrderInGroup.
using Entry = std::array<int, 3>;
std::vector<Entry> entries(const kz_s_point_t *table, int32_t n);

struct RingNode {
  int group;
  int points;
  long first;  // index of pFirst in the table it was built over
  bool operator==(const RingNode &) const = default;
};
struct Ring {
  std::vector<RingNode> nodes;
  bool closed = false;  // walking pNext from the head came back to the head
};
// Walks at most 1000 nodes from the head.
Ring walk_ring(const kz_s_group_t *head, const kz_s_point_t *table);

// `n` blanks, as the report lines align their columns with.
inline std::string gap(int n) { return std::string(static_cast<size_t>(n), ' '); }

// Lines that contain `needle`, in order.
std::vector<std::string> lines_with(const std::vector<std::string> &lines, std::string_view needle);

// The instance and handle as creation wires them to the station's records (identity and
// back pointer set), with no parameters, tables or rings; kz_s_free runs at the end.
struct BareChan {
  explicit BareChan(kztest::Station &st);
  ~BareChan();
  BareChan(const BareChan &) = delete;
  BareChan &operator=(const BareChan &) = delete;
  zel_protocol_t handle{};
  kz_s_chan_t *chan;
};

}  // namespace kzpoints

#endif  // KZ_TEST_POINTS_SUPPORT_H
