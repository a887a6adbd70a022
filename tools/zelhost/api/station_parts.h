// SPDX-License-Identifier: MIT
// What the API sees of a running station: the station file's model, the platform, the
// workers with the channels each serves, the plants and the gateway. The model is read
// only; everything a driver or a plant owns is reached through its worker (worker_job.h),
// never from the API's own threads. The values of points and the device queues are the
// exception the platform allows: any thread may read those.
#ifndef ZELHOST_API_STATION_PARTS_H
#define ZELHOST_API_STATION_PARTS_H

#include <cstddef>
#include <vector>

#include <standin/host.h>

#include "gateway/gateway.h"
#include "output/output.h"
#include "plant/simulation.h"
#include "serve/channel.h"
#include "serve/line_stats.h"
#include "serve/worker.h"
#include "station/station.h"

namespace zelhost {

struct ServedChannel {
  Channel *channel;
  size_t worker;      // index into StationParts::workers
  size_t outstation;  // index into StationParts::outstations
};

struct ServedOutstation {
  const Outstation *config;
  Simulation *plant;             // null without a simulation
  size_t home;                   // the worker that steps the plant: that of the first channel
  std::vector<size_t> channels;  // indices into StationParts::channels
};

struct StationParts {
  const Station *station = nullptr;
  standin::Host *host = nullptr;
  Output *out = nullptr;
  std::vector<Worker *> workers;
  std::vector<LineStats *> stats;  // by worker, kept on its thread
  std::vector<ServedChannel> channels;
  std::vector<ServedOutstation> outstations;
  Gateway *gateway = nullptr;  // on workers[0], or null
};

}  // namespace zelhost

#endif  // ZELHOST_API_STATION_PARTS_H
