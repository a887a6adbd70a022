// SPDX-License-Identifier: MIT
// Runs of the station file: a [[channel]] with `count` is that many channels, and an
// [[outstation]] with `count` that many outstations. Each copy k counts up from the
// first: channel numbers, devices and ports (a port of 0 stays 0, any free port) by k,
// and in a copy of an outstation by k times the run of each of its channels, so that the
// copies never overlap; task handles by k, seeds of the simulation by k, and "{i}" in a
// task name becomes k. A serial line is never repeated: its path cannot count up.
#ifndef ZELHOST_STATION_COPIES_H
#define ZELHOST_STATION_COPIES_H

#include <string>
#include <vector>

#include "station/station.h"

namespace zelhost {

// Why a run of `count` copies of the channel cannot be, or empty when it can.
std::string channel_run_limit(const ChannelConfig &c, int count);
// Copy k of a run of channels.
ChannelConfig counted_channel(const ChannelConfig &first, int k);

// Turns `o`, as read, into its copy k; `name` is the task name as written (UTF-8) and
// `runs` the run of each of its channels. Empty, or why the copy cannot be.
std::string count_outstation(Outstation &o, const std::string &name, const std::vector<int> &runs,
                             int k);

}  // namespace zelhost

#endif  // ZELHOST_STATION_COPIES_H
