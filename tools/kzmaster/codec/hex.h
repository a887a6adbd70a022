// SPDX-License-Identifier: MIT
// Hex text <-> bytes, as frames are typed by people and written in monitor logs.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kzm {

using Bytes = std::vector<std::uint8_t>;

// Accepts "EB 90 04 00", "EB900400", "0xEB,0x90" and mixes of them: tokens are separated by
// white space, ',', ':' or '-', each token is an even number of hex digits with an optional
// 0x prefix. On failure returns nothing and, when asked, says why.
std::optional<Bytes> parse_hex(std::string_view text, std::string* error = nullptr);

// Upper-case bytes separated by single spaces: "EB 90 04 00".
std::string to_hex(std::span<const std::uint8_t> bytes);

}  // namespace kzm
