// SPDX-License-Identifier: MIT
// Numbers as people type them on a command line: one number, or a list of groups.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kzm {

// The whole text as a number in `base`; nothing when it is empty or anything else.
std::optional<unsigned> parse_number(std::string_view s, int base = 10);

// The items of a comma-separated list, as typed ("a,b" -> a b; "" -> none).
std::vector<std::string_view> list_items(std::string_view text);

// "0-3,7" -> 0 1 2 3 7; nothing when the text is not such a list of numbers 0 to 255.
std::optional<std::vector<std::uint8_t>> parse_group_list(const std::string& text);

}  // namespace kzm
