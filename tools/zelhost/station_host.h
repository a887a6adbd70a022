// SPDX-License-Identifier: MIT
// The reference host: builds the stand-in platform from a station (per outstation: task,
// attributes, points, values, number maps; devices, channels), loads the drivers,
// creates one driver instance per channel, then serves the links on worker threads
// until SIGINT or SIGTERM: channel k on worker k modulo the threads (the channels of one
// device with the first of them), an outstation's plant on the worker of its first channel. Signals
// and status lines are the main thread's. SIGHUP resets every instance for reload. Start-up is all
// or nothing: when one driver, instance or link fails, whatever was made is freed again and nothing
// is served.
#ifndef ZELHOST_STATION_HOST_H
#define ZELHOST_STATION_HOST_H

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <asio/io_context.hpp>
#include <asio/signal_set.hpp>
#include <asio/steady_timer.hpp>

#include <standin/host.h>

#include "commands/command_router.h"
#include "gateway/gateway.h"
#include "output/output.h"
#include "output/output_open.h"
#include "plant/simulation.h"
#include "serve/channel.h"
#include "serve/os_glue.h"
#include "serve/worker.h"
#include "station/station.h"

namespace zelhost {

struct HostOptions {
  OutputOptions output;
  std::optional<int> port;  // replaces the port of the first tcp channel
  int status_interval_s = 10;
  int threads = 1;  // worker threads; never more than channels
};

// The driver a channel names, or the one beside the executable; relative paths are
// taken from the station file's folder. Empty when there is none.
std::string driver_path(const Station &s, const ChannelConfig &c);

// Loads every driver the station names, into `drivers` by path; false with `error`.
bool load_drivers(const Station &s, std::map<std::string, std::unique_ptr<DriverLibrary>> &drivers,
                  std::string &error);

class StationHost {
 public:
  StationHost(Station station, HostOptions options);
  ~StationHost();

  // Serves until a stop signal: 0 after a clean stop, 1 when start-up failed.
  int run();

 private:
  bool set_up(std::string &error);
  zel_task_rec_t *build_platform(const Outstation &o);
  void make_plant(const Outstation &o, Worker &home);
  void watch_signals();
  void arm_status();
  void arm_fold_expiry();
  void shut_down();
  void on_log(const standin::LogLine &line);
  void on_monitor(const standin::MonitorRecord &rec);

  Station station_;
  HostOptions options_;
  asio::io_context io_;
  Output out_;
  std::map<std::string, std::unique_ptr<DriverLibrary>> drivers_;
  std::unique_ptr<standin::Host> host_;
  std::unique_ptr<CommandRouter> router_;  // telecontrol to the plants and the gateway
  // Channels go first, while their workers' io_contexts are still there.
  std::vector<std::unique_ptr<Worker>> workers_;
  std::vector<std::unique_ptr<Simulation>> plants_;
  std::vector<std::unique_ptr<Channel>> channels_;
  std::unique_ptr<Gateway> gateway_;  // with field devices or an event store: on the one worker
  asio::signal_set signals_;
  asio::steady_timer status_timer_;
  asio::steady_timer fold_timer_;
  bool stopping_ = false;
};

}  // namespace zelhost

#endif  // ZELHOST_STATION_HOST_H
