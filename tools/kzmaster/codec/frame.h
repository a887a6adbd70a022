// SPDX-License-Identifier: MIT
// The frame envelope: EB 90, a 16-bit little-endian length L that counts itself, the
// function code, the address and the data, then a 16-bit little-endian additive checksum
// over those L bytes. A frame is L + 4 bytes long.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "codec/hex.h"

namespace kzm {

inline constexpr std::uint8_t kSync1 = 0xEB;
inline constexpr std::uint8_t kSync2 = 0x90;
inline constexpr std::size_t kHeaderSize = 6;  // sync, length, code, address
inline constexpr std::size_t kMinLength = 4;   // L of a frame without data
// The station's receive buffer holds 1024 bytes: a longer "frame" is noise to resync past.
inline constexpr std::size_t kMaxFrameSize = 1024;
// A station counts the size of the frames it sends in one byte.
inline constexpr std::size_t kMaxReplyFrameSize = 255;

// Sum of the bytes, modulo 65536.
std::uint16_t checksum(std::span<const std::uint8_t> bytes);

// The whole frame for a function code, an address and its data.
Bytes make_frame(std::uint8_t code, std::uint8_t addr, std::span<const std::uint8_t> data);

// Appends the checksum to a frame typed without it (sync bytes through the last data byte).
// Returns nothing when the bytes are too short to hold the sync bytes and the length field.
std::optional<Bytes> append_checksum(std::span<const std::uint8_t> without_checksum);

// The value of the length field of a frame that starts at bytes[0]; nothing if cut short.
std::optional<std::size_t> length_field(std::span<const std::uint8_t> bytes);

// Reassembles frames from a byte stream: bytes before the sync bytes, and sync bytes whose
// length field cannot be a frame, are dropped and counted. Checksums are not judged here.
class FrameReader {
 public:
  void feed(std::span<const std::uint8_t> bytes);
  // The next complete frame, sync bytes through checksum, or nothing yet.
  std::optional<Bytes> next();
  std::size_t dropped() const { return dropped_; }
  std::size_t pending() const { return buffer_.size(); }
  void clear() { buffer_.clear(); }

 private:
  Bytes buffer_;
  std::size_t dropped_ = 0;
};

}  // namespace kzm
