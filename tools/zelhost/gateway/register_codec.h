// SPDX-License-Identifier: MIT
// Register words to values. A Modbus register is a 16-bit word; a 32-bit value spans two
// consecutive registers, the high word first or, on many meters, the low word first.
#ifndef ZELHOST_REGISTER_CODEC_H
#define ZELHOST_REGISTER_CODEC_H

#include <bit>
#include <cstdint>

#include "station/point_source.h"

namespace zelhost {

// The two words at `w` as one 32-bit pattern.
inline uint32_t register_pair(const uint16_t *w, WordOrder order) {
  uint32_t first = w[0], second = w[1];
  return order == WordOrder::high_first ? first << 16 | second : second << 16 | first;
}

// The raw value of a numeric type at `w` (one or two words).
inline double register_value(const uint16_t *w, ValueType type, WordOrder order) {
  switch (type) {
    case ValueType::int16:
      return static_cast<int16_t>(w[0]);
    case ValueType::uint16:
      return w[0];
    case ValueType::int32:
      return static_cast<int32_t>(register_pair(w, order));
    case ValueType::uint32:
      return register_pair(w, order);
    case ValueType::float32:
      return std::bit_cast<float>(register_pair(w, order));
    case ValueType::bit:
      break;
  }
  return 0;
}

inline bool register_bit(uint16_t word, int bit) { return (word >> bit & 1u) != 0; }

}  // namespace zelhost

#endif  // ZELHOST_REGISTER_CODEC_H
