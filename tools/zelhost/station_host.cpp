// SPDX-License-Identifier: MIT
#include "station_host.h"

#include <algorithm>
#include <csignal>
#include <filesystem>

#include <fmt/format.h>

#include "serve/descriptors.h"
#include "serve/ephemeral_ports.h"
#include "station/station_memory.h"
#include "station/station_sources.h"

namespace zelhost {

namespace {

using standin::Family;

// How often folded and suppressed log lines are looked at for their summaries
// (repeat_fold.h, rate_limit.h).
constexpr std::chrono::milliseconds kFoldCheck(250);

// The driver reads attributes in index order and keeps the last of a key; so does this.
std::optional<int> attribute(const Outstation &o, const std::string &key) {
  std::optional<int> v;
  for (const Attribute &a : o.task.attributes)
    if (a.key == key) v = a.value;
  return v;
}

SilenceTimes silence_times(const Outstation &o) {
  // A missing attribute counts as 0. The values are widened before the seconds become
  // milliseconds: 3000000 s gives 3000000000 ms, which a signed 32-bit number can't hold.
  int64_t wait = attribute(o, "WaitSec").value_or(0);
  int64_t interval = attribute(o, "ResetInterval").value_or(0);
  return {wait * 1000, interval * 1000};
}

// Unset, the driver's defaults.
TelecontrolTimes telecontrol_times(const Outstation &o) {
  TelecontrolTimes t;
  t.life_s = attribute(o, "YkLifeCycle").value_or(t.life_s);
  t.response_s = attribute(o, "YkRespTimeout").value_or(t.response_s);
  return t;
}

// The outstation's devices, each once, in the order of their first channel.
std::vector<int> devices_of(const Outstation &o) {
  std::vector<int> devices;
  for (const ChannelConfig &c : o.channels)
    if (std::find(devices.begin(), devices.end(), c.device) == devices.end())
      devices.push_back(c.device);
  return devices;
}

// The stand-in drops what nobody shows before it costs anything, but keeps the warnings
// and errors that the status lines count.
standin::Level platform_log_level(spdlog::level::level_enum shown) {
  // trace and debug both give debug. Even with err or off shown, the answer is warn, so that
  // on_log still gets the lines it counts.
  if (shown <= spdlog::level::debug) return standin::Level::debug;
  return shown == spdlog::level::info ? standin::Level::info : standin::Level::warn;
}

// The zones of the station's clock and of the log's times, for the start-up lines.
std::string clock_text(standin::ClockZone zone) {
  time_t now = time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  long off = local.tm_gmtoff / 60;
  // The sign is printed on its own because whole division loses it: half an hour west is -30
  // minutes, and -30 / 60 is 0. An offset of -210 minutes reads UTC-03:30.
  std::string offset = fmt::format("UTC{}{:02}:{:02}", off < 0 ? '-' : '+', std::labs(off) / 60,
                                   std::labs(off) % 60);
  std::string local_zone = fmt::format("{} ({})", offset, local.tm_zone ? local.tm_zone : "");
  return fmt::format("station clock {}; log and monitor times in local time, {}",
                     zone == standin::ClockZone::utc ? "UTC" : "local time, " + local_zone,
                     local_zone);
}

}  // namespace

// The result is also the key into drivers_, so whoever looks a driver up has to come through here.
// An empty path means that none was found.
std::string driver_path(const Station &s, const ChannelConfig &c) {
  if (c.driver.empty())
    return find_beside_executable({ZELHOST_DRIVER_INSTALLED, ZELHOST_DRIVER_BUILT});
  return beside_station(s, c.driver);
}

bool load_drivers(const Station &s, std::map<std::string, std::unique_ptr<DriverLibrary>> &drivers,
                  std::string &error) {
  for (const Outstation *o : outstations(s)) {
    for (const ChannelConfig &c : o->channels) {
      std::string path = driver_path(s, c);
      if (path.empty()) {
        error = fmt::format(
            "channel {}: no driver found beside zelhost; name one with driver = ...", c.number);
        return false;
      }
      if (drivers.contains(path)) continue;
      std::string why;
      auto lib = DriverLibrary::open(path, why);
      if (!lib) {
        error = fmt::format("channel {}: cannot load the driver {}: {}", c.number, path, why);
        return false;
      }
      drivers.emplace(path, std::move(lib));
    }
  }
  return true;
}

StationHost::StationHost(Station station, HostOptions options, StopSignals &signals)
    : station_(std::move(station)),
      options_(std::move(options)),
      signals_(signals),
      signal_fd_(io_),
      status_timer_(io_),
      fold_timer_(io_),
      watchdog_timer_(io_) {
  // A relative store moves under the state folder: events.db with /data becomes /data/events.db,
  // which beside_station then leaves alone because it starts with a slash.
  if (!options_.state_dir.empty() && !station_.event_store.empty() &&
      station_.event_store.front() != '/')
    station_.event_store = options_.state_dir + "/" + station_.event_store;
  // The port option changes one channel only: the first one that isn't serial, in the first
  // outstation that has such a channel. Giving it to more would make listeners compete for one
  // port.
  if (options_.port) {
    for (Outstation *o : outstations(station_)) {
      auto tcp = std::find_if(o->channels.begin(), o->channels.end(), [](const ChannelConfig &c) {
        return c.transport.kind != TransportKind::serial;
      });
      if (tcp == o->channels.end()) continue;
      tcp->transport.port = *options_.port;
      break;
    }
  }
}

StationHost::~StationHost() { shut_down(); }

// Returns the exit status: 0 for a stop or a passed check, 1 when start-up fails, 2 when an output
// path is refused. Descriptors and paths are checked before set_up loads any driver, output files
// open after it, and the worker threads start only when all of that has succeeded.
int StationHost::run() {
  std::string error;
  DescriptorUse use;
  use.threads = static_cast<int>(worker_count());
  for (const std::string *f : {&options_.output.log_file, &options_.output.monitor_file,
                               &options_.output.raw_gbk_file, &options_.output.pcap_file})
    use.output_files += f->empty() ? 0 : 1;
  if (!options_.api.address.empty()) use.api = static_cast<int>(ApiServer::descriptors());
  if (!descriptors_suffice(station_, use, error)) {
    std::fprintf(stderr, "zelhost: %s\n", error.c_str());
    return 1;
  }
  out_.start(options_.output);
  if (options_.clock) station_.clock = *options_.clock;
  out_.log(spdlog::level::info, -1, clock_text(station_.clock));
  if (auto range = ephemeral_port_range()) {
    std::string warning = ephemeral_port_warning(station_, *range);
    if (!warning.empty()) out_.log(spdlog::level::warn, -1, warning);
  }
  // Output files name no file the station needs, and open only once start-up succeeded.
  std::vector<std::string> keep{station_.file};
  for (const Outstation *o : outstations(station_))
    for (const ChannelConfig &c : o->channels) keep.push_back(driver_path(station_, c));
  if (!station_.event_store.empty())
    for (const std::string &f : EventStore::files(beside_station(station_, station_.event_store)))
      keep.push_back(f);
  if (!check_output_paths(out_.file_paths(), keep, options_.output.follow_symlinks, error)) {
    std::fprintf(stderr, "zelhost: %s\n", error.c_str());
    return 2;
  }
  std::string store = beside_station(station_, station_.event_store);
  // Asked before set_up, which may create the store: checked() removes only a store that wasn't
  // there before.
  store_made_ = options_.check && !store.empty() && !std::filesystem::exists(store);
  if (!set_up(error) || !open_outputs(error)) {
    // set_up also returns false for a stop signal, with no error to report, so this is looked at
    // first.
    if (stop_signal_) return stopped_during_start_up();
    // A probe may find more than one refusal, a line each.
    std::vector<std::string> lines;
    // Splits at line breaks. Two one-letter lines make a size of 3: the starts are 0 and 2, and
    // the next, 4, ends the loop. An empty error still gives one empty line.
    for (size_t at = 0; at <= error.size();) {
      size_t end = std::min(error.find('\n', at), error.size());
      lines.push_back(error.substr(at, end - at));
      at = end + 1;
    }
    for (const std::string &line : lines) out_.log(spdlog::level::err, -1, line);
    shut_down();
    out_.drain();
    for (const std::string &line : lines) std::fprintf(stderr, "zelhost: %s\n", line.c_str());
    return finish(1);
  }
  if (stop_requested()) return stopped_during_start_up();
  if (options_.check) return checked();
  watch_signals();
  // From here on peers reach the station, and the log is theirs to flood.
  out_.limit_rates(true);
  for (auto &w : workers_) w->start();
  if (api_) api_->serve();
  arm_status();
  arm_fold_expiry();
  std::string serving = fmt::format("serving {} channel(s) of {} outstation(s) on {} thread(s)",
                                    channels_.size(), station_.others.size() + 1, workers_.size());
  out_.life(spdlog::level::info, -1, fmt::format("station {} {}", station_.file, serving));
  // systemd counts a notify service as started from READY=1 on, so this waits until workers and
  // API have been started.
  notify_.send("READY=1\nSTATUS=" + serving);
  arm_watchdog();
  io_.run();
  return finish(0);
}

int StationHost::stopped_during_start_up() {
  // The files open only once start-up succeeded; what was written so far reaches them.
  // A check writes none.
  std::string ignored;
  if (!options_.check) out_.open_files(ignored);
  out_.life(
      spdlog::level::info, -1,
      fmt::format("{} during start-up: stopping", stop_signal_ == SIGINT ? "SIGINT" : "SIGTERM"));
  shut_down();
  return finish(0);
}

int StationHost::finish(int status) {
  out_.flush_folds();
  if (status == 0) out_.life(spdlog::level::info, -1, "stopped");
  out_.drain();
  if (!stuck_) return status;
  // A thread still runs and uses what the destructors would free: end here.
  std::fflush(stdout);
  std::fflush(stderr);
  // _Exit runs no destructors and need not write out stdio buffers, hence the two flushes.
  std::_Exit(status);
}

size_t StationHost::worker_count() const {
  size_t total = 0;
  for (const Outstation *os : outstations(station_)) total += os->channels.size();
  // A gateway's field devices and command service are the one worker's, as its channels.
  if (needs_gateway(station_)) return 1;
  // Between one thread and one for each channel: 8 threads for 3 channels give 3, and 0 or a
  // negative number gives 1. The inner max keeps clamp's upper bound from falling below its lower
  // one.
  return std::clamp<size_t>(static_cast<size_t>(std::max(options_.threads, 1)), 1,
                            std::max<size_t>(total, 1));
}

// Builds the parts in the order they depend on each other: drivers, platform, workers, channels,
// gateway, simulations, API, and only then the links. On false, error holds the reason, or may be
// empty when a stop signal ended it; whatever was built so far is left for shut_down to take down.
bool StationHost::set_up(std::string &error) {
  if (!load_drivers(station_, drivers_, error)) return false;
  host_ = std::make_unique<standin::Host>();
  host_->keep_records(false);
  host_->set_log_level(platform_log_level(options_.output.level));
  const OutputOptions &o = options_.output;
  host_->monitor_descriptions(o.console_monitor || !o.monitor_file.empty() ||
                              !o.raw_gbk_file.empty());
  host_->on_log = [this](const standin::LogLine &l) { on_log(l); };
  host_->on_monitor = [this](const standin::MonitorRecord &r) { on_monitor(r); };
  router_ = std::make_unique<CommandRouter>(*host_);
  host_->set_clock_zone(station_.clock);
  size_t threads = worker_count();
  for (size_t k = 0; k < threads; ++k) workers_.push_back(std::make_unique<Worker>());
  std::vector<size_t> worker_of;        // by channel
  std::map<int, size_t> device_worker;  // the channels of a device share its commands
  for (const Outstation *os : outstations(station_)) {
    zel_task_rec_t *task = build_platform(*os);
    for (const ChannelConfig &c : os->channels) {
      DriverLibrary &drv = *drivers_.at(driver_path(station_, c));
      // emplace leaves a device that already has a worker where it is, and otherwise deals devices
      // out by the channel count. With two threads and two channels of device 5, the second would
      // fall to worker 1 but stays on worker 0.
      size_t wk = device_worker.emplace(c.device, channels_.size() % threads).first->second;
      Worker &w = *workers_[wk];
      worker_of.push_back(wk);
      channels_.push_back(std::make_unique<Channel>(w.io(), *host_, out_, c, drv, task,
                                                    silence_times(*os), telecontrol_times(*os)));
      channels_.back()->route_commands(*router_);
      if (!channels_.back()->create(error) || stop_requested()) return false;
    }
  }
  if (needs_gateway(station_)) {
    gateway_ =
        std::make_unique<Gateway>(workers_[0]->io(), *host_, out_, station_, devices_of(station_));
    // Serving starts the gateway. A check opens it without starting it, and probes the sources
    // only when that is asked for.
    if (!options_.check) {
      if (!gateway_->start(error)) return false;
    } else if (!gateway_->open(error)) {
      return false;
    } else if (options_.probe) {
      std::vector<std::string> refused = gateway_->probe(true);
      for (const std::string &line : refused) error += (error.empty() ? "" : "\n") + line;
      if (!error.empty()) return false;
    }
    gateway_->own_commands(*router_);
  }
  // Each channel is with its worker before its link starts: a serial port opens at once.
  size_t first = 0;  // the outstation's first channel
  for (const Outstation *os : outstations(station_)) {
    Simulation *plant = nullptr;
    if (os->simulation.enabled) {
      make_plant(*os, *workers_[worker_of[first]]);
      plant = plants_.back().get();
    }
    // Channels lie in channels_ in outstation order: after an outstation with 2 channels, one with
    // 3 has 2, 3 and 4. plant is null when its simulation is off.
    for (size_t k = first; k < first + os->channels.size(); ++k)
      workers_[worker_of[k]]->serve(*channels_[k], plant);
    first += os->channels.size();
  }
  // Before any channel starts, because it sets where channels count, and so that an address that
  // can't be bound ends start-up first.
  if (!set_up_api(worker_of, error)) return false;
  for (auto &ch : channels_)
    if (stop_requested() || !ch->start(error, !options_.check)) return false;
  return true;
}

bool StationHost::open_outputs(std::string &error) {
  if (!options_.check) return out_.open_files(error);
  for (const OutputPath &p : out_.file_paths())
    if (!output_would_open(p, options_.output.follow_symlinks, error)) return false;
  return true;
}

int StationHost::checked() {
  shut_down();
  // Closed before its files are removed below. With a stuck worker both steps are left out, as its
  // thread may still use the store.
  if (!stuck_) gateway_.reset();  // the event store closes
  if (store_made_ && !stuck_) {
    std::string store = beside_station(station_, station_.event_store);
    std::error_code ignored;
    for (const char *suffix : {"", "-wal", "-shm", "-journal"})
      std::filesystem::remove(store + suffix, ignored);
  }
  size_t channels = 0;
  for (const Outstation *o : outstations(station_)) channels += o->channels.size();
  std::string more = station_.others.empty()
                         ? std::string()
                         : " and " + std::to_string(station_.others.size()) + " more";
  std::string probed =
      options_.probe && !station_.sources.empty()
          ? fmt::format(", every mapped range of {} source(s) read", station_.sources.size())
          : std::string();
  std::printf("%s: station %s%s, %zu channel(s), driver %s%s; about %s of memory\n",
              station_.file.c_str(), station_.task.name.c_str(), more.c_str(), channels,
              drivers_.begin()->first.c_str(), probed.c_str(),
              memory_text(size_of(station_).bytes()).c_str());
  return finish(0);
}

bool StationHost::set_up_api(const std::vector<size_t> &worker_of, std::string &error) {
  if (options_.api.address.empty()) return true;
  StationParts parts;
  parts.station = &station_;
  parts.host = host_.get();
  parts.out = &out_;
  parts.gateway = gateway_.get();
  // Each worker gets its own counters, so two worker threads do not write the same ones;
  // count_into below ties every channel to those of its worker.
  for (auto &w : workers_) {
    parts.workers.push_back(w.get());
    line_stats_.push_back(std::make_unique<LineStats>());
    parts.stats.push_back(line_stats_.back().get());
  }
  size_t first = 0, plant = 0;
  for (const Outstation *os : outstations(station_)) {
    size_t index = parts.outstations.size();
    // plants_ holds only the simulations that are on, in outstation order: on, off, on gives
    // plants_[0], null, plants_[1].
    Simulation *sim = os->simulation.enabled ? plants_[plant++].get() : nullptr;
    parts.outstations.push_back({os, sim, worker_of[first], {}});
    for (size_t k = first; k < first + os->channels.size(); ++k) {
      channels_[k]->count_into(*line_stats_[worker_of[k]]);
      parts.outstations.back().channels.push_back(k);
      parts.channels.push_back({channels_[k].get(), worker_of[k], index});
    }
    first += os->channels.size();
  }
  api_ = std::make_unique<ApiServer>(std::move(parts), options_.api);
  return api_->bind(error);
}

// Enters an outstation into the platform: the task first, then attributes, points and number maps,
// all under its handle. Values are set right after their point has been added.
zel_task_rec_t *StationHost::build_platform(const Outstation &o) {
  zel_task_t t = o.task.handle;
  zel_task_rec_t *task = host_->add_task(o.task.name, t);
  for (const Attribute &a : o.task.attributes) host_->add_attr(t, a.key, a.value);
  for (Family f : {Family::yc, Family::yx, Family::yk, Family::dd}) {
    for (const Point &p : points(o, f)) {
      host_->add_point(t, f, p.appno, p.group, p.order);
      if (f == Family::yc) host_->set_yc(t, p.appno, static_cast<float>(p.value));
      if (f == Family::yx) host_->set_yx(t, p.appno, p.value != 0);
      if (f == Family::dd) host_->set_dd(t, p.appno, static_cast<uint32_t>(p.value));
    }
  }
  for (const NumberPair &n : o.yx_numbers) host_->map_yx_no(t, n.no, n.appno);
  // The arguments are the other way round than for yx: the application number comes first here.
  for (const NumberPair &n : o.yk_numbers) host_->map_yk_no(t, n.appno, n.no);
  return task;
}

// Needs gateway_ to be set already if there is one, since record is wired here. The callbacks keep
// a reference to o, so the outstation has to stay in place in station_ as long as the simulation
// lives.
void StationHost::make_plant(const Outstation &o, Worker &home) {
  std::vector<int> devices = devices_of(o);
  auto plant = std::make_unique<Simulation>(*host_, o, devices);
  plant->note = [this, &o](int devNo, const std::string &text) {
    for (const ChannelConfig &c : o.channels)
      if (c.device == devNo) out_.log(spdlog::level::info, c.number, text);
  };
  // Only the station's own outstation records into the gateway, not those in station_.others.
  if (gateway_ && &o == &station_)
    plant->record = [this](int yxNo, bool state, const zel_datetime_t &when) {
      gateway_->record({{yxNo, state, host_->stamp_of(when)}});
    };
  for (int devNo : devices) router_->own_rest(devNo, *plant);
  home.step(*plant);
  plants_.push_back(std::move(plant));
}

void StationHost::watch_signals() {
  if (signal_fd_.is_open() || signals_.fd() < 0) return arm_signals();
  // signal_fd_ closes its descriptor in shut_down; the copy leaves the one of signals_ open.
  signal_fd_.assign(::dup(signals_.fd()));
  arm_signals();
}

void StationHost::arm_signals() {
  signal_fd_.async_wait(asio::posix::stream_descriptor::wait_read, [this](asio::error_code ec) {
    if (ec || stopping_) return;
    // One wake-up may stand for several signals, so all are taken before waiting again. After a
    // stop nothing is armed any more, which lets io_.run return.
    while (int sig = signals_.take())
      if (!on_signal(sig)) return;
    arm_signals();
  });
}

bool StationHost::on_signal(int sig) {
  if (sig == SIGHUP) {
    out_.life(spdlog::level::info, -1, "SIGHUP: reloading every channel");
    for (auto &w : workers_) w->each_channel([](Channel &ch) { ch.reload(); });
    return true;
  }
  out_.life(spdlog::level::info, -1,
            fmt::format("{}: stopping", sig == SIGINT ? "SIGINT" : "SIGTERM"));
  shut_down();
  return false;
}

// Polled during start-up, when no handler watches the signals yet. The first stop signal is kept
// in stop_signal_, so later calls answer true without taking another; a SIGHUP is only logged.
bool StationHost::stop_requested() {
  while (!stop_signal_) {
    int sig = signals_.take();
    if (sig == 0) break;
    if (sig == SIGHUP)
      out_.life(spdlog::level::info, -1, "SIGHUP during start-up: nothing to reload yet");
    else
      stop_signal_ = sig;
  }
  return stop_signal_ != 0;
}

void StationHost::arm_status() {
  if (options_.status_interval_s <= 0) return;
  status_timer_.expires_after(std::chrono::seconds(options_.status_interval_s));
  status_timer_.async_wait([this](asio::error_code ec) {
    if (ec || stopping_) return;
    for (auto &w : workers_)
      w->each_channel(
          [this](Channel &ch) { out_.life(spdlog::level::info, ch.number(), ch.status_line()); });
    if (gateway_)
      workers_[0]->post([this] {
        for (const std::string &line : gateway_->status_lines())
          out_.life(spdlog::level::info, -1, line);
      });
    arm_status();
  });
}

// Each ping goes out from the last worker to run its round's job, so that a worker that
// is stuck holds the pings back and systemd restarts the service.
void StationHost::arm_watchdog() {
  if (!notify_.enabled() || !notify_.watchdog()) return;
  // Half the time systemd allows, so that a ping that comes a little late is still in time.
  watchdog_timer_.expires_after(*notify_.watchdog() / 2);
  watchdog_timer_.async_wait([this](asio::error_code ec) {
    if (ec || stopping_) return;
    // A counter for each round, shared by its jobs. fetch_sub gives the value before: three
    // workers see 3, 2 and 1, and the one that sees 1 sends the ping. Late jobs of an older round
    // count down their own.
    auto left = std::make_shared<std::atomic<size_t>>(workers_.size());
    for (auto &w : workers_)
      w->post([this, left] {
        if (left->fetch_sub(1) == 1) notify_.send("WATCHDOG=1");
      });
    arm_watchdog();
  });
}

void StationHost::arm_fold_expiry() {
  fold_timer_.expires_after(kFoldCheck);
  fold_timer_.async_wait([this](asio::error_code ec) {
    if (ec || stopping_) return;
    out_.expire_folds();
    arm_fold_expiry();
  });
}

// Every worker stops its channels on its own thread and ends; then every timer and signal
// wait of the main thread ends, so io_context::run returns once the aborted handlers have
// run. The instances are freed before the platform goes.
void StationHost::shut_down() {
  // Several paths of run lead here and the destructor comes on top; only the first call does the
  // work.
  if (stopping_) return;
  stopping_ = true;
  notify_.send("STOPPING=1");
  // Stopped first, because it holds pointers to the workers, channels and simulations that come
  // down next.
  if (api_) api_->stop();
  asio::error_code ignored;
  signal_fd_.close(ignored);
  status_timer_.cancel();
  fold_timer_.cancel();
  watchdog_timer_.cancel();
  for (size_t k = 0; k < workers_.size(); ++k) {
    std::function<void()> first;
    // The gateway runs on worker 0 and so is stopped there, not on this thread.
    if (k == 0 && gateway_)
      first = [this] {
        if (!gateway_->stop()) stuck_ = true;
      };
    if (workers_[k]->stop(std::move(first))) continue;
    // Noted and passed over, so that the other workers are still told to stop; finish then ends
    // the process without destructors.
    stuck_ = true;
    out_.life(spdlog::level::err, -1,
              fmt::format("worker thread {} did not stop within {} s", k + 1, kStopLimit.count()));
  }
  if (stuck_) return;
  out_.limit_rates(false);  // no peer reaches the station any more: its last lines are seen
  // No worker thread is left, so the channels can be stopped from here. This also reaches those of
  // a start-up that ended before the workers were started.
  for (auto &ch : channels_) ch->stop();
  api_.reset();
}

// The log sink runs on the thread of the driver that wrote the line: its active channel.
void StationHost::on_log(const standin::LogLine &line) {
  const ActiveChannel &active = active_channel();
  // Null when there is nothing to count into; the line is logged all the same.
  if (Counters *c = active.counters) {
    if (line.level == standin::Level::error) ++c->errors;
    if (line.level == standin::Level::warn) ++c->warnings;
  }
  out_.driver_log(line, active.chanNo);
}

void StationHost::on_monitor(const standin::MonitorRecord &rec) {
  out_.monitor(rec);
  if (api_) api_->monitor(rec);
}

}  // namespace zelhost
