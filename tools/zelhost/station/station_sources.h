// SPDX-License-Identifier: MIT
// The gateway's part of the station file: the [[source]] entries, the [event_store]
// table, and the keys of a point that map it onto a source (or keep it static).
#ifndef ZELHOST_STATION_SOURCES_H
#define ZELHOST_STATION_SOURCES_H

#include <string>

#include "station/station.h"
#include "station/station_fields.h"

namespace zelhost {

// [[source]]: read before the points, which name the sources.
void read_sources(const std::string &file, Fields &top, Station &s);
// [event_store]: path, relative to the station file's folder, and max_records.
void read_event_store(const std::string &file, Fields &top, Station &s);
// A point's `source` and its mapping keys, or `static`; `count` is the length of the run
// the entry describes, whose every address must fit.
void read_point_source(Fields &f, standin::Family fam, int count, const Station &s, Point &p);
// The mapping of the k-th point of a run: addresses move on by the width of the value.
PointSource nth_of_run(const PointSource &first, int k);
// A path of the station file taken from the station file's folder.
std::string beside_station(const Station &s, const std::string &path);

}  // namespace zelhost

#endif  // ZELHOST_STATION_SOURCES_H
