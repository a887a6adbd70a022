// SPDX-License-Identifier: MIT
// Linux hands out the ports of its ephemeral range (/proc/sys/net/ipv4/ip_local_port_range)
// to outgoing connections: a channel listening on one of them may find it taken by any
// program's connection, now or after the next restart. zelhost warns about such a station.
#ifndef ZELHOST_EPHEMERAL_PORTS_H
#define ZELHOST_EPHEMERAL_PORTS_H

#include <optional>
#include <string>
#include <utility>

#include "station/station.h"

namespace zelhost {

// The range, or nothing when the system does not say.
std::optional<std::pair<int, int>> ephemeral_port_range();

// One warning line when tcp-server channels listen on fixed ports inside `range`; empty
// when none does.
std::string ephemeral_port_warning(const Station &s, std::pair<int, int> range);

}  // namespace zelhost

#endif  // ZELHOST_EPHEMERAL_PORTS_H
