// SPDX-License-Identifier: MIT
#include "codec/numbers.h"

#include <charconv>

namespace kzm {

std::optional<unsigned> parse_number(std::string_view s, int base) {
  unsigned v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, base);
  if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

std::vector<std::string_view> list_items(std::string_view text) {
  std::vector<std::string_view> items;
  while (!text.empty()) {
    const auto comma = text.find(',');
    items.push_back(text.substr(0, comma));
    text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
  }
  return items;
}

std::optional<std::vector<std::uint8_t>> parse_group_list(const std::string& text) {
  std::vector<std::uint8_t> groups;
  for (const std::string_view item : list_items(text)) {
    const auto dash = item.find('-');
    const auto first = parse_number(item.substr(0, dash));
    const auto last = dash == std::string_view::npos ? first : parse_number(item.substr(dash + 1));
    if (!first || !last || *first > *last || *last > 255) return std::nullopt;
    for (unsigned g = *first; g <= *last; ++g) groups.push_back(static_cast<std::uint8_t>(g));
  }
  return groups;
}

}  // namespace kzm
