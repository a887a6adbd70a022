// SPDX-License-Identifier: MIT
// Who may connect to a tcp-server channel: a list of addresses and networks of masters,
// written "192.168.1.10", "10.0.0.0/8", "::1" or "fd00::/8". An IPv4 master reaching an
// IPv6 socket shows as ::ffff:a.b.c.d and is matched as a.b.c.d.
#ifndef ZELHOST_ALLOW_LIST_H
#define ZELHOST_ALLOW_LIST_H

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/ip/address.hpp>

namespace zelhost {

struct Network {
  asio::ip::address base;
  unsigned prefix = 0;  // leading bits that must match: 32 or 128 for one address
};

// Nothing when the text is no address or network; the bits below the prefix may be set.
std::optional<Network> parse_network(std::string_view text);

// True when the address lies in one of the networks.
bool allowed(const std::vector<Network> &allow, const asio::ip::address &peer);

}  // namespace zelhost

#endif  // ZELHOST_ALLOW_LIST_H
