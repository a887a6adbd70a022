// SPDX-License-Identifier: MIT
// The warning about tcp-server channels on ports that outgoing connections may take.
#include "serve/ephemeral_ports.h"

#include <string>

#include <gtest/gtest.h>

namespace {

zelhost::Station station_with(int port, int count, const char *transport = "tcp-server") {
  zelhost::StationResult r = zelhost::parse_station(
      "[task]\nname = \"t\"\nhandle = 1\n[[channel]]\nnumber = 1\ndevice = 1\ntransport = \"" +
          std::string(transport) + "\"\nport = " + std::to_string(port) +
          "\ncount = " + std::to_string(count) + "\n",
      "t.toml");
  EXPECT_TRUE(r.station) << r.error;
  return r.station ? *r.station : zelhost::Station{};
}

TEST(EphemeralPorts, WarnsAboutTheChannelsInsideTheRangeOnly) {
  const std::pair range{32768, 60999};
  const struct {
    int port, count;
    const char *warning;  // empty: none
  } cases[] = {
      {20000, 5000, ""},  // the README's region: below the range
      {30000, 5000, "2232 channel(s) listen on ports 32768 to 34999"},
      {0, 10, ""},      // free ports, chosen by the system
      {61000, 10, ""},  // above it
      {60990, 20, "10 channel(s) listen on ports 60990 to 60999"},
  };
  for (const auto &c : cases) {
    std::string w = zelhost::ephemeral_port_warning(station_with(c.port, c.count), range);
    if (*c.warning)
      EXPECT_NE(w.find(c.warning), std::string::npos) << c.port << ": " << w;
    else
      EXPECT_EQ(w, "") << c.port;
  }
}

}  // namespace
