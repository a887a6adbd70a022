// SPDX-License-Identifier: MIT
// Which masters may connect: addresses and networks, IPv4 and IPv6.
#include "station/allow_list.h"

#include <asio/ip/address.hpp>
#include <gtest/gtest.h>

namespace {

// --- who may connect ------------------------------------------------------------------

TEST(Parts, AllowListMatchesAddressesAndNetworks) {
  const struct {
    const char *network, *peer;
    bool in;
  } cases[] = {
      {"192.168.1.10", "192.168.1.10", true},
      {"192.168.1.10", "192.168.1.11", false},
      {"10.0.0.0/8", "10.255.3.4", true},
      {"10.0.0.0/8", "11.0.0.1", false},
      {"10.1.2.3/8", "10.9.9.9", true},
      {"0.0.0.0/0", "203.0.113.7", true},
      {"::1", "::1", true},
      {"fd00::/8", "fd12::1", true},
      {"fd00::/8", "fe80::1", false},
      {"10.0.0.0/8", "::ffff:10.1.1.1", true},
      {"::ffff:10.1.1.1", "10.1.1.1", true},
      {"10.0.0.0/8", "::1", false},
      {"127.0.0.1/32", "127.0.0.2", false},
  };
  for (const auto &c : cases) {
    auto net = zelhost::parse_network(c.network);
    ASSERT_TRUE(net) << c.network;
    EXPECT_EQ(zelhost::allowed({*net}, asio::ip::make_address(c.peer)), c.in)
        << c.network << " " << c.peer;
  }
  // The prefix must be a number to its last character and no larger than the address is wide, 32
  // bits for IPv4 and 128 for IPv6.
  for (const char *bad : {"", "host", "10.0.0.0/", "10.0.0.0/33", "::/129", "10.0.0.0/8x", "/8"})
    EXPECT_FALSE(zelhost::parse_network(bad)) << bad;
}

}  // namespace
