// SPDX-License-Identifier: MIT
#include "station/allow_list.h"

#include <array>
#include <charconv>

namespace zelhost {

namespace {

asio::ip::address plain(const asio::ip::address &a) {
  if (a.is_v6() && a.to_v6().is_v4_mapped())
    return asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6());
  return a;
}

// The address as bytes, most significant first: 4 or 16 of them.
std::array<unsigned char, 16> bytes_of(const asio::ip::address &a, std::size_t &size) {
  std::array<unsigned char, 16> out{};
  if (a.is_v4()) {
    const auto b = a.to_v4().to_bytes();
    std::copy(b.begin(), b.end(), out.begin());
    size = b.size();
  } else {
    out = a.to_v6().to_bytes();
    size = out.size();
  }
  return out;
}

bool contains(const Network &n, const asio::ip::address &a) {
  if (n.base.is_v4() != a.is_v4()) return false;
  std::size_t size = 0;
  const auto want = bytes_of(n.base, size);
  const auto got = bytes_of(a, size);
  for (unsigned bit = 0; bit < n.prefix; ++bit) {
    const unsigned mask = 0x80u >> (bit % 8);
    if ((want[bit / 8] & mask) != (got[bit / 8] & mask)) return false;
  }
  return true;
}

}  // namespace

std::optional<Network> parse_network(std::string_view text) {
  const auto slash = text.find('/');
  asio::error_code ec;
  const asio::ip::address base = asio::ip::make_address(std::string(text.substr(0, slash)), ec);
  if (ec) return std::nullopt;
  Network n{plain(base), base.is_v4() ? 32u : 128u};
  if (base.is_v6() && base.to_v6().is_v4_mapped()) n.prefix = 32;
  if (slash == std::string_view::npos) return n;
  const std::string_view bits = text.substr(slash + 1);
  unsigned prefix = 0;
  const auto [end, err] = std::from_chars(bits.data(), bits.data() + bits.size(), prefix);
  if (bits.empty() || err != std::errc() || end != bits.data() + bits.size() || prefix > n.prefix)
    return std::nullopt;
  n.prefix = prefix;
  return n;
}

// An empty list matches nobody here, while an empty Transport::allow stands for any master, so
// that case must be decided before the call.
bool allowed(const std::vector<Network> &allow, const asio::ip::address &peer) {
  const asio::ip::address a = plain(peer);
  for (const Network &n : allow)
    if (contains(n, a)) return true;
  return false;
}

}  // namespace zelhost
