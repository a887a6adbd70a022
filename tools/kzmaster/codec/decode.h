// SPDX-License-Identifier: MIT
// Decoding of frames in either direction. Nothing is dropped silently: bytes before the
// sync bytes, short frames, wrong lengths, bad checksums and unknown codes all end up in
// Decoded::problems.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "codec/message.h"

namespace kzm {

struct FunctionInfo {
  std::uint8_t code;
  std::string_view key;   // for scripts: "telemetry"
  std::string_view name;  // for people: "telemetry and changed teleindication"
};

// The function codes the station knows; nothing for any other code.
const FunctionInfo* function_info(std::uint8_t code);

// Decodes the first frame in bytes (after any bytes before the sync bytes). The frame and
// the bytes skipped before it are consumed: bytes.size() >= skipped + frame.size().
Decoded decode(std::span<const std::uint8_t> bytes, Direction direction);

// Request or reply, judged by the length a frame's code has in each direction; a frame
// that fits neither is taken as a reply when it is long enough to carry the SOE flag.
Direction guess_direction(std::span<const std::uint8_t> frame);

// Decodes every frame in bytes, one after the other; direction nothing means guess each.
std::vector<Decoded> decode_all(std::span<const std::uint8_t> bytes,
                                std::optional<Direction> direction);

}  // namespace kzm
