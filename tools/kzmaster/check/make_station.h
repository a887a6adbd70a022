// SPDX-License-Identifier: MIT
// The station file `kzmaster check --make-station FILE` writes: a station for the reference
// host that breaks every regularity a station's mistake could hide behind.
#pragma once

#include <string>

#include "render/output.h"

namespace kzm::check {

// The file's text; its one channel listens on 127.0.0.1 at `port`.
std::string make_station_text(int port = 20480);

// Writes the station to `path` and reads it back with the host's reader; the exit status.
int write_station(const std::string& path, Output& out);

}  // namespace kzm::check
