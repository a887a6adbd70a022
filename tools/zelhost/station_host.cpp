// SPDX-License-Identifier: MIT
#include "station_host.h"

#include <csignal>

#include <fmt/format.h>

#include "station_sources.h"

namespace zelhost {

namespace {

using standin::Family;

constexpr int kSimulationStepMs = 10;

int64_t steady_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// The driver reads attributes in index order and keeps the last of a key; so does this.
std::optional<int> attribute(const Station &s, const std::string &key) {
  std::optional<int> v;
  for (const Attribute &a : s.task.attributes)
    if (a.key == key) v = a.value;
  return v;
}

}  // namespace

std::string driver_path(const Station &s, const ChannelConfig &c) {
  if (c.driver.empty())
    return find_beside_executable({ZELHOST_DRIVER_INSTALLED, ZELHOST_DRIVER_BUILT});
  return beside_station(s, c.driver);
}

bool load_drivers(const Station &s, std::map<std::string, std::unique_ptr<DriverLibrary>> &drivers,
                  std::string &error) {
  for (const ChannelConfig &c : s.channels) {
    std::string path = driver_path(s, c);
    if (path.empty()) {
      error = fmt::format("channel {}: no driver found beside zelhost; name one with driver = ...",
                          c.number);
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
  return true;
}

StationHost::StationHost(Station station, HostOptions options)
    : station_(std::move(station)),
      options_(std::move(options)),
      signals_(io_),
      status_timer_(io_),
      sim_timer_(io_) {
  if (options_.port) {
    for (ChannelConfig &c : station_.channels) {
      if (c.transport.kind == TransportKind::serial) continue;
      c.transport.port = *options_.port;
      break;
    }
  }
}

StationHost::~StationHost() { shut_down(); }

int StationHost::run() {
  std::string error;
  if (!out_.open(options_.output, error)) {
    std::fprintf(stderr, "zelhost: %s\n", error.c_str());
    return 1;
  }
  if (!set_up(error)) {
    out_.log(spdlog::level::err, -1, error);
    shut_down();
    std::fprintf(stderr, "zelhost: %s\n", error.c_str());
    return 1;
  }
  watch_signals();
  arm_status();
  arm_simulation();
  out_.log(spdlog::level::info, -1,
           fmt::format("station {} serving {} channel(s)", station_.file, channels_.size()));
  io_.run();
  out_.log(spdlog::level::info, -1, "stopped");
  return 0;
}

bool StationHost::set_up(std::string &error) {
  if (!load_drivers(station_, drivers_, error)) return false;
  build_platform();
  std::vector<int> devices;
  for (const ChannelConfig &c : station_.channels) devices.push_back(c.device);
  if (needs_gateway(station_)) {
    gateway_ = std::make_unique<Gateway>(io_, *host_, out_, station_, devices);
    if (!gateway_->start(error)) return false;
  }
  for (const ChannelConfig &c : station_.channels) {
    DriverLibrary &drv = *drivers_.at(driver_path(station_, c));
    channels_.push_back(
        std::make_unique<Channel>(io_, *host_, out_, active_, c, drv, task_, silence_times()));
    if (!channels_.back()->create(error)) return false;
  }
  for (auto &ch : channels_)
    if (!ch->start(error)) return false;
  if (station_.simulation.enabled) {
    sim_ = std::make_unique<Simulation>(*host_, station_, devices);
    sim_->note = [this](int devNo, const std::string &text) {
      for (const ChannelConfig &c : station_.channels)
        if (c.device == devNo) out_.log(spdlog::level::info, c.number, text);
    };
    if (gateway_)
      sim_->record = [this](int yxNo, bool state, const zel_datetime_t &when) {
        gateway_->record({{yxNo, state, standin::datetime_to_stamp_ms(when)}});
      };
  }
  return true;
}

void StationHost::build_platform() {
  host_ = std::make_unique<standin::Host>();
  host_->on_log = [this](const standin::LogLine &l) { on_log(l); };
  host_->on_monitor = [this](const standin::MonitorRecord &r) { on_monitor(r); };
  zel_task_t t = station_.task.handle;
  task_ = host_->add_task(station_.task.name, t);
  for (const Attribute &a : station_.task.attributes) host_->add_attr(t, a.key, a.value);
  for (Family f : {Family::yc, Family::yx, Family::yk, Family::dd}) {
    for (const Point &p : points(station_, f)) {
      host_->add_point(t, f, p.appno, p.group, p.order);
      if (f == Family::yc) host_->set_yc(t, p.appno, static_cast<float>(p.value));
      if (f == Family::yx) host_->set_yx(t, p.appno, p.value != 0);
      if (f == Family::dd) host_->set_dd(t, p.appno, static_cast<uint32_t>(p.value));
    }
  }
  for (const NumberPair &n : station_.yx_numbers) host_->map_yx_no(t, n.no, n.appno);
  for (const NumberPair &n : station_.yk_numbers) host_->map_yk_no(t, n.appno, n.no);
}

SilenceTimes StationHost::silence_times() const {
  int64_t wait = attribute(station_, "WaitSec").value_or(0);
  int64_t interval = attribute(station_, "ResetInterval").value_or(0);
  return {wait * 1000, interval * 1000};
}

void StationHost::watch_signals() {
  signals_.add(SIGINT);
  signals_.add(SIGTERM);
  signals_.add(SIGHUP);
  signals_.async_wait([this](asio::error_code ec, int sig) {
    if (ec || stopping_) return;
    if (sig == SIGHUP) {
      out_.log(spdlog::level::info, -1, "SIGHUP: reloading every channel");
      for (auto &ch : channels_) ch->reload();
      return watch_signals();
    }
    out_.log(spdlog::level::info, -1,
             fmt::format("{}: stopping", sig == SIGINT ? "SIGINT" : "SIGTERM"));
    shut_down();
  });
}

void StationHost::arm_status() {
  if (options_.status_interval_s <= 0) return;
  status_timer_.expires_after(std::chrono::seconds(options_.status_interval_s));
  status_timer_.async_wait([this](asio::error_code ec) {
    if (ec || stopping_) return;
    for (auto &ch : channels_) out_.log(spdlog::level::info, ch->number(), ch->status_line());
    if (gateway_)
      for (const std::string &line : gateway_->status_lines())
        out_.log(spdlog::level::info, -1, line);
    arm_status();
  });
}

void StationHost::arm_simulation() {
  if (!sim_) return;
  sim_->step(steady_ms());
  sim_timer_.expires_after(std::chrono::milliseconds(kSimulationStepMs));
  sim_timer_.async_wait([this](asio::error_code ec) {
    if (!ec && !stopping_) arm_simulation();
  });
}

// Every link, timer and signal wait ends, so io_context::run returns once the aborted
// handlers have run; the instances are freed before the platform goes.
void StationHost::shut_down() {
  if (stopping_) return;
  stopping_ = true;
  asio::error_code ignored;
  signals_.cancel(ignored);
  status_timer_.cancel();
  sim_timer_.cancel();
  if (gateway_) gateway_->stop();
  for (auto &ch : channels_) ch->stop();
}

void StationHost::on_log(const standin::LogLine &line) {
  if (Counters *c = active_.counters) {
    if (line.level == standin::Level::error) ++c->errors;
    if (line.level == standin::Level::warn) ++c->warnings;
  }
  out_.driver_log(line, active_.chanNo);
}

void StationHost::on_monitor(const standin::MonitorRecord &rec) {
  for (auto &ch : channels_) {
    if (ch->number() != rec.chanNo) continue;
    ++(rec.dir == standin::Direction::rx ? ch->counters().frames_in : ch->counters().frames_out);
  }
  out_.monitor(rec);
}

}  // namespace zelhost
