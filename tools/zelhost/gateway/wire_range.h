// SPDX-License-Identifier: MIT
// The 12-bit field a telemetry value reaches the master in. The host holds the value as a
// 32-bit float and the driver sends the low 12 bits of it truncated toward zero
// (driver/app/yc_value.h), so a value beyond the field would arrive wrapped: 5000 as 904.
// The gateway sends such a value at the nearest limit instead: -2048 to 2047, or 0 to
// 4095 for a point declared unsigned.
#ifndef ZELHOST_WIRE_RANGE_H
#define ZELHOST_WIRE_RANGE_H

#include <optional>

#include "station/point_source.h"

namespace zelhost {

struct WireRange {
  int lo, hi;
};

inline WireRange wire_range(bool is_unsigned) {
  return is_unsigned ? WireRange{0, 4095} : WireRange{-2048, 2047};
}

struct Fitted {
  double value;  // as it was when it fits, else the limit it passed
  bool clamped;
};

// Whether the driver would send `v` as itself: judged on the float the host holds.
Fitted fit_to_wire(double v, WireRange r);

// The lowest and highest value a mapped point of an integer type can take after scale
// and offset; none for float32, whose raw values have no useful bound.
struct ValueSpan {
  double lo, hi;
};
std::optional<ValueSpan> mapped_span(const PointSource &m);

// The largest integer up to which the host's float holds every integer exactly.
inline constexpr double kFloatExactUpTo = 16777216.0;

const char *type_name(ValueType t);

}  // namespace zelhost

#endif  // ZELHOST_WIRE_RANGE_H
