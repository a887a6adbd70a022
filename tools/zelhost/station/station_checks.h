// SPDX-License-Identifier: MIT
// Checks across the entries of a station file: duplicates, links between points, number
// maps and simulation rules. Fills in the identity number maps when the file has none.
#ifndef ZELHOST_STATION_CHECKS_H
#define ZELHOST_STATION_CHECKS_H

#include "station/station.h"

namespace zelhost {

// Throws StationError at the entry that clashes with an earlier one.
void check_station(Station &s);

}  // namespace zelhost

#endif  // ZELHOST_STATION_CHECKS_H
