// SPDX-License-Identifier: MIT
#include "serve/ephemeral_ports.h"

#include <algorithm>
#include <fstream>

#include <fmt/format.h>

namespace zelhost {

// Reads the kernel's two port bounds and compares a station's tcp-server ports with them, both
// ends included. An unreadable, non-positive or reversed pair gives no range, so a caller needs to
// check for one before asking for the warning.
std::optional<std::pair<int, int>> ephemeral_port_range() {
  std::ifstream in("/proc/sys/net/ipv4/ip_local_port_range");
  int low = 0, high = 0;
  if (!(in >> low >> high) || low <= 0 || high < low) return std::nullopt;
  return std::pair{low, high};
}

std::string ephemeral_port_warning(const Station &s, std::pair<int, int> range) {
  // Starting at opposite ends lets the first match set both: in 32768-60999, port 40000 gives
  // min(60999, 40000) and max(32768, 40000), both 40000.
  int count = 0, first = range.second, last = range.first;
  for (const Outstation *o : outstations(s))
    for (const ChannelConfig &c : o->channels) {
      int port = c.transport.port;
      if (c.transport.kind != TransportKind::tcp_server || port < range.first ||
          port > range.second)
        continue;
      ++count;
      first = std::min(first, port);
      last = std::max(last, port);
    }
  if (count == 0) return {};
  return fmt::format(
      "{} channel(s) listen on ports {} to {}, inside the ephemeral range {}-{} that outgoing "
      "connections take: one may find its port in use; ports below {} are safe",
      count, first, last, range.first, range.second, range.first);
}

}  // namespace zelhost
