// SPDX-License-Identifier: MIT
#include "codec/frame.h"

#include <algorithm>

namespace kzm {

std::uint16_t checksum(std::span<const std::uint8_t> bytes) {
  unsigned sum = 0;
  for (std::uint8_t b : bytes) sum += b;
  return static_cast<std::uint16_t>(sum & 0xFFFFu);
}

Bytes make_frame(std::uint8_t code, std::uint8_t addr, std::span<const std::uint8_t> data) {
  const std::size_t length = kMinLength + data.size();
  Bytes frame{kSync1,
              kSync2,
              static_cast<std::uint8_t>(length & 0xFF),
              static_cast<std::uint8_t>(length >> 8),
              code,
              addr};
  frame.insert(frame.end(), data.begin(), data.end());
  return *append_checksum(frame);
}

std::optional<Bytes> append_checksum(std::span<const std::uint8_t> without_checksum) {
  if (without_checksum.size() < 4) return std::nullopt;
  Bytes frame(without_checksum.begin(), without_checksum.end());
  const std::uint16_t sum = checksum(without_checksum.subspan(2));
  frame.push_back(static_cast<std::uint8_t>(sum & 0xFF));
  frame.push_back(static_cast<std::uint8_t>(sum >> 8));
  return frame;
}

std::optional<std::size_t> length_field(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 4) return std::nullopt;
  return static_cast<std::size_t>(bytes[2]) | static_cast<std::size_t>(bytes[3]) << 8;
}

void FrameReader::feed(std::span<const std::uint8_t> bytes) {
  buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
}

std::optional<Bytes> FrameReader::next() {
  for (;;) {
    const std::uint8_t sync[] = {kSync1, kSync2};
    auto start = std::search(buffer_.begin(), buffer_.end(), std::begin(sync), std::end(sync));
    // A lone EB at the end may be the first half of the sync bytes: keep it.
    if (start == buffer_.end() && !buffer_.empty() && buffer_.back() == kSync1) --start;
    dropped_ += static_cast<std::size_t>(start - buffer_.begin());
    buffer_.erase(buffer_.begin(), start);
    const auto length = length_field(buffer_);
    if (!length) return std::nullopt;
    if (*length < kMinLength || *length + 4 > kMaxFrameSize) {
      dropped_ += 2;
      buffer_.erase(buffer_.begin(), buffer_.begin() + 2);
      continue;
    }
    if (buffer_.size() < *length + 4) return std::nullopt;
    Bytes frame(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(*length + 4));
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(frame.size()));
    return frame;
  }
}

}  // namespace kzm
