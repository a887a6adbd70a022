// SPDX-License-Identifier: MIT
// The memory a station takes once it is served, estimated from what the file asks for
// before any of it is built: the reader charges each run of points, of number pairs and
// of channels, and each copy of an outstation, before it makes them, and refuses the
// station at the first that takes the estimate above the limit. A few hundred bytes of
// a file can otherwise ask for millions of points (32,768 a family in each of 65,536
// copies), and the process would die of it while it reads or builds.
//
// The figures are per part, measured on release builds (station_memory.cpp): a point costs its
// entry in the station, the platform's database and the plant; a channel its driver instance, link
// and buffers; an outstation its task and plant. Texts copied with each part (attributes, motion
// rules, allow lists, driver paths) count by their size.
#ifndef ZELHOST_STATION_MEMORY_H
#define ZELHOST_STATION_MEMORY_H

#include <cstdint>
#include <string>

#include "station/station.h"

namespace zelhost {

struct StationSize {
  uint64_t outstations = 0;
  uint64_t points = 0;
  uint64_t numbers = 0;  // pairs of the yx and yk number maps
  uint64_t channels = 0;
  uint64_t text = 0;           // bytes copied with the parts
  uint64_t channels_text = 0;  // of which with the channels (allow lists, driver paths)

  // The estimate, in bytes.
  uint64_t bytes() const;
  StationSize &operator+=(const StationSize &more);
  StationSize times(uint64_t k) const;
};

// The size of what is built.
StationSize size_of(const Outstation &o);
StationSize size_of(const Station &s);

// "1.4 GB", "312 MB", "96 KB".
std::string memory_text(uint64_t bytes);

}  // namespace zelhost

#endif  // ZELHOST_STATION_MEMORY_H
