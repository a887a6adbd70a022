// SPDX-License-Identifier: MIT
// File descriptors: a tcp-server channel holds a listening socket and its master's
// connection, a tcp-client or serial channel one descriptor; the process also needs a
// few of its own (standard streams, output files, the driver library while it loads) and
// three per worker thread (its event loop). The soft limit is raised to the hard limit
// first, so that a large station runs without a change to the shell or the service.
#ifndef ZELHOST_DESCRIPTORS_H
#define ZELHOST_DESCRIPTORS_H

#include <cstdint>
#include <string>

#include "station/station.h"

namespace zelhost {

// The descriptors the station needs with that many worker threads.
uint64_t descriptors_needed(const Station &s, int threads);

// Raises the soft limit to the hard limit; false with `error`, which says how many the
// station needs and how many it may have, when that is still too few.
bool descriptors_suffice(const Station &s, int threads, std::string &error);

}  // namespace zelhost

#endif  // ZELHOST_DESCRIPTORS_H
