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

#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <asio/io_context.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/steady_timer.hpp>

#include <standin/host.h>

#include "api/api_server.h"
#include "commands/command_router.h"
#include "gateway/gateway.h"
#include "output/output.h"
#include "output/output_open.h"
#include "plant/simulation.h"
#include "serve/channel.h"
#include "serve/os_glue.h"
#include "serve/service_notify.h"
#include "serve/stop_signals.h"
#include "serve/worker.h"
#include "station/station.h"

namespace zelhost {

struct HostOptions {
  OutputOptions output;
  std::optional<int> port;  // replaces the port of the first tcp channel
  int status_interval_s = 10;
  int threads = 1;                          // worker threads; never more than channels
  std::optional<standin::ClockZone> clock;  // replaces the station file's station_clock
  // Check the station rather than serve it: run() does all that serving does before it
  // answers (descriptors, drivers, instances, ports, event store, output files), short
  // of reading the devices unless `probe`, then undoes it and exits.
  bool check = false;
  bool probe = false;     // check: read every mapped range of every source once
  ApiOptions api;         // the HTTP API, when it has an address
  std::string state_dir;  // relative paths of the event store are taken from here
};

// The driver a channel names, or the one beside the executable; relative paths are
// taken from the station file's folder. Empty when there is none.
std::string driver_path(const Station &s, const ChannelConfig &c);

// Loads every driver the station names, into `drivers` by path; false with `error`.
bool load_drivers(const Station &s, std::map<std::string, std::unique_ptr<DriverLibrary>> &drivers,
                  std::string &error);

class StationHost {
 public:
  // `signals` were blocked at the start of main, before any thread.
  StationHost(Station station, HostOptions options, StopSignals &signals);
  ~StationHost();

  // Serves until a stop signal: 0 after a clean stop (also one during start-up), 1 when
  // start-up failed; checking, 0 when it passes, with one line on standard output. A worker or
  // device thread that does not stop within kStopLimit is reported, and the process ends without
  // waiting for it.
  int run();

 private:
  // The worker threads: as asked, but never more than channels, one with a gateway.
  size_t worker_count() const;
  bool set_up(std::string &error);
  bool open_outputs(std::string &error);
  // The end of a check that passed: everything undone, the station summed up.
  int checked();
  zel_task_rec_t *build_platform(const Outstation &o);
  void make_plant(const Outstation &o, Worker &home);
  bool set_up_api(const std::vector<size_t> &worker_of, std::string &error);
  void watch_signals();
  // SIGHUP reloads every channel; SIGINT and SIGTERM stop. False for a stop.
  bool on_signal(int sig);
  // Takes the signals that came during start-up; true when one of them stops it.
  bool stop_requested();
  int stopped_during_start_up();
  // The end of run: folded lines written, and the process ended here when a thread is
  // stuck.
  int finish(int status);
  void arm_signals();
  void arm_status();
  void arm_fold_expiry();
  void arm_watchdog();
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
  std::vector<std::unique_ptr<LineStats>> line_stats_;  // by worker, with the API
  std::unique_ptr<ApiServer> api_;  // stopped before the workers, freed after them
  StopSignals &signals_;
  asio::posix::stream_descriptor signal_fd_;  // a copy of the signals' descriptor
  int stop_signal_ = 0;                       // the signal that stopped start-up
  std::atomic<bool> stuck_ = false;           // a thread did not stop in time
  asio::steady_timer status_timer_;
  asio::steady_timer fold_timer_;
  ServiceNotify notify_;
  asio::steady_timer watchdog_timer_;
  bool stopping_ = false;
  bool store_made_ = false;  // checking: the event store was not there before
};

}  // namespace zelhost

#endif  // ZELHOST_STATION_HOST_H
