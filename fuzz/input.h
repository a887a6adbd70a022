// SPDX-License-Identifier: MIT
// Reads the values a fuzz target decodes from its input, front to back. Past the end
// every read gives zeros (and bytes() fewer bytes), so any input is a valid one.
#ifndef KZ_FUZZ_INPUT_H
#define KZ_FUZZ_INPUT_H

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace kzfuzz {

class Input {
 public:
  Input(const uint8_t *data, size_t size) : data_(data), size_(size) {}

  bool empty() const { return pos_ >= size_; }

  uint8_t u8() { return pos_ < size_ ? data_[pos_++] : 0; }
  uint16_t u16() { return static_cast<uint16_t>(u8() | (u8() << 8)); }
  uint32_t u32() { return static_cast<uint32_t>(u16()) | (static_cast<uint32_t>(u16()) << 16); }
  int32_t i32() { return static_cast<int32_t>(u32()); }
  int64_t i64() {
    uint64_t lo = u32();
    return static_cast<int64_t>(lo | (static_cast<uint64_t>(u32()) << 32));
  }
  float f32() {
    uint32_t bits = u32();
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
  }

  // At most n bytes, fewer at the end of the input.
  std::vector<uint8_t> bytes(size_t n) {
    size_t left = size_ - pos_;
    size_t take = n < left ? n : left;
    std::vector<uint8_t> out(data_ + pos_, data_ + pos_ + take);
    pos_ += take;
    return out;
  }

  // A number for the host's configuration, biased towards what narrowing to 16 bits
  // and the group and position limits make interesting; one selector byte in four
  // repeats the previous number, which makes duplicates.
  int number() {
    static constexpr int kEdges[] = {-1,    0,     1,     7,      8,      31,      32,
                                     193,   194,   255,   256,    32767,  32768,   40000,
                                     65535, 65536, 65537, -32768, -32769, INT_MAX, INT_MIN};
    uint8_t sel = u8();
    int v;
    switch (sel & 3) {
      case 0:
        v = (sel >> 2) - 8;  // -8 .. 55
        break;
      case 1:
        v = kEdges[(sel >> 2) % (sizeof kEdges / sizeof kEdges[0])];
        break;
      case 2:
        v = i32();
        break;
      default:
        v = last_;
        break;
    }
    last_ = v;
    return v;
  }

 private:
  const uint8_t *data_;
  size_t size_;
  size_t pos_ = 0;
  int last_ = 0;
};

}  // namespace kzfuzz

#endif  // KZ_FUZZ_INPUT_H
