// SPDX-License-Identifier: MIT
#include "codec/hex.h"

#include <fmt/format.h>

namespace kzm {
namespace {

int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool is_separator(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ',' || c == ':' || c == '-';
}

// The token in quotes, then why it is not hex.
bool fail(std::string* error, std::string_view token, std::string_view why) {
  if (error) *error = fmt::format("\"{}\" {}", token, why);
  return false;
}

bool append_token(std::string_view token, Bytes& out, std::string* error) {
  std::string_view digits = token;
  if (digits.size() >= 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X'))
    digits.remove_prefix(2);
  if (digits.empty() || digits.size() % 2 != 0)
    return fail(error, token, "is not a whole number of hex bytes");
  for (std::size_t i = 0; i < digits.size(); i += 2) {
    const int hi = digit_value(digits[i]);
    const int lo = digit_value(digits[i + 1]);
    if (hi < 0 || lo < 0) return fail(error, token, "holds a character that is not hex");
    out.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
  }
  return true;
}

}  // namespace

std::optional<Bytes> parse_hex(std::string_view text, std::string* error) {
  Bytes out;
  std::size_t i = 0;
  while (i < text.size()) {
    if (is_separator(text[i])) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < text.size() && !is_separator(text[end])) ++end;
    if (!append_token(text.substr(i, end - i), out, error)) return std::nullopt;
    i = end;
  }
  return out;
}

std::string to_hex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size() * 3);
  for (std::uint8_t b : bytes) {
    if (!out.empty()) out.push_back(' ');
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0x0F]);
  }
  return out;
}

}  // namespace kzm
