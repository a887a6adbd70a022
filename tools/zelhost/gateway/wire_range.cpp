// SPDX-License-Identifier: MIT
#include "gateway/wire_range.h"

#include <algorithm>
#include <cmath>

namespace zelhost {

Fitted fit_to_wire(double v, WireRange r) {
  // Judged after rounding to float and dropping the fraction: 2047.9 goes out as 2047 and fits,
  // but 2047.99999 rounds to 2048 and is clamped.
  double sent = std::trunc(static_cast<double>(static_cast<float>(v)));
  if (sent > r.hi) return {static_cast<double>(r.hi), true};
  if (sent < r.lo) return {static_cast<double>(r.lo), true};
  return {v, false};
}

std::optional<ValueSpan> mapped_span(const PointSource &m) {
  double lo = 0, hi = 0;
  switch (m.type) {
    case ValueType::int16:
      lo = -32768, hi = 32767;
      break;
    case ValueType::uint16:
      hi = 65535;
      break;
    case ValueType::int32:
      lo = -2147483648.0, hi = 2147483647.0;
      break;
    case ValueType::uint32:
      hi = 4294967295.0;
      break;
    case ValueType::float32:
    case ValueType::bit:
      return std::nullopt;
  }
  // A negative scale swaps the ends: int16 with scale -1 and offset 0 gives 32768 and -32767,
  // hence the min and max.
  double a = lo * m.scale + m.offset, b = hi * m.scale + m.offset;
  return ValueSpan{std::min(a, b), std::max(a, b)};
}

const char *type_name(ValueType t) {
  // Indexed by the enumerator's value, so the order here must follow that of ValueType.
  static constexpr const char *kNames[] = {"bit", "int16", "uint16", "int32", "uint32", "float32"};
  return kNames[static_cast<int>(t)];
}

}  // namespace zelhost
