// SPDX-License-Identifier: MIT
// The station as the API shows it, in JSON: the state of the channels as their workers
// report it, the outstations built on those, and the points and SOE records read
// straight from the platform (which any thread may read).
#ifndef ZELHOST_API_STATION_JSON_H
#define ZELHOST_API_STATION_JSON_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/station_parts.h"

namespace zelhost {

struct ChannelSnap {
  ChannelState state;
  FaultSettings fault;
  FaultCounts faults;
};

// Which channels each worker serves, by channel index.
std::vector<std::vector<size_t>> channels_by_worker(const StationParts &p);
// Every channel, by index; nothing when a worker did not answer in time.
std::optional<std::vector<ChannelSnap>> snapshot_channels(
    const StationParts &p, const std::vector<std::vector<size_t>> &by_worker);

const char *family_name(standin::Family f);
std::optional<standin::Family> family_of(const std::string &name);

nlohmann::json channel_json(const StationParts &p, size_t index, const ChannelSnap &snap);
nlohmann::json outstation_json(const StationParts &p, size_t index,
                               const std::vector<ChannelSnap> &channels);
nlohmann::json points_json(const StationParts &p, size_t outstation, standin::Family f);
// One point, or nothing when the outstation has no such point.
std::optional<nlohmann::json> point_json(const StationParts &p, size_t outstation,
                                         standin::Family f, int appno);
const Point *find_point(const Outstation &o, standin::Family f, int appno);
// The SOE records kept in the queue of the outstation's first device after `after`, the
// latest `limit` of them.
nlohmann::json soe_json(const StationParts &p, size_t outstation, int64_t after, size_t limit);
nlohmann::json sources_json(const std::vector<Gateway::SourceView> &sources);
nlohmann::json backlog_json(bool durable, const std::vector<EventLog::Backlog> &backlog);

}  // namespace zelhost

#endif  // ZELHOST_API_STATION_JSON_H
