// SPDX-License-Identifier: MIT
// /metrics in the Prometheus text format. Per channel only what tells one outstation from
// another (its link, its frames, its queues), so a station of 5,000 outstations gives a
// few series per channel and no more; the rest is summed over the station: errors by kind,
// replies by function code, the reply latency histogram, the event store's backlog, and a
// few series per field device.
#ifndef ZELHOST_API_METRICS_H
#define ZELHOST_API_METRICS_H

#include <string>
#include <vector>

#include "api/station_json.h"

namespace zelhost {

struct MetricsInput {
  const std::vector<ChannelSnap> *channels;
  LineStats lines;  // of every worker
  const std::vector<Gateway::SourceView> *sources;
  const std::vector<EventLog::Backlog> *backlog;
  size_t stream_clients = 0;
  uint64_t stream_dropped = 0;
};

std::string metrics_text(const StationParts &p, const MetricsInput &in);

}  // namespace zelhost

#endif  // ZELHOST_API_METRICS_H
