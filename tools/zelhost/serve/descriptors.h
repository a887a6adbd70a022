// SPDX-License-Identifier: MIT
// File descriptors: everything the station holds at once is counted before anything
// opens. A tcp-server channel holds a listening socket and its master's connection, a
// tcp-client or serial channel one descriptor, a Modbus source one (its socket or serial
// line); each output file one; the event store its database, WAL, shared memory and
// journal; the HTTP API its listener and the connections its threads serve; the process
// its standard streams, its signal, timer and notify descriptors; each worker thread
// its event loop (epoll, wake-up event, timer), a spare to refuse a master with when
// descriptors run out, and one for the master it refuses. A reserve covers what opens
// for a moment (the driver library while it loads, files read at start-up). The soft
// limit is raised to the hard limit first, so that a large station runs without a
// change to the shell or the service.
#ifndef ZELHOST_DESCRIPTORS_H
#define ZELHOST_DESCRIPTORS_H

#include <cstdint>
#include <string>

#include "station/station.h"

namespace zelhost {

// What the process holds beside the station's channels and sources.
struct DescriptorUse {
  int threads = 1;       // worker threads
  int output_files = 0;  // log, monitor, raw GBK and pcap files
  int api = 0;           // the HTTP API's listener and connections; 0 without --http
};

// The descriptors needed, by part.
struct DescriptorCount {
  uint64_t channels = 0;
  uint64_t sources = 0;  // Modbus sources
  uint64_t outputs = 0;
  uint64_t store = 0;  // the event store
  uint64_t api = 0;
  uint64_t own = 0;  // standard streams, signals, timers, notify, workers, reserve
  uint64_t total() const { return channels + sources + outputs + store + api + own; }
};

DescriptorCount descriptors_needed(const Station &s, const DescriptorUse &use);

// Raises the soft limit to the hard limit; false with `error`, which says how many the
// station needs (by part) and how many it may have, when that is still too few.
bool descriptors_suffice(const Station &s, const DescriptorUse &use, std::string &error);

}  // namespace zelhost

#endif  // ZELHOST_DESCRIPTORS_H
