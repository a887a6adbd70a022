// SPDX-License-Identifier: MIT
// zelhost: makes this machine an outstation. Reads a station file (by default the
// example station installed beside the program), loads the driver the way a platform
// does and serves its channels until SIGINT or SIGTERM.
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>

#include <CLI/CLI.hpp>

#include <kz_s/kz_s.h>

#include "help.h"
#include "serve/os_glue.h"
#include "serve/stop_signals.h"
#include "station/station.h"
#include "station_host.h"

namespace {

using namespace zelhost;

std::string default_station() { return find_beside_executable({ZELHOST_EXAMPLE}); }

}  // namespace

int main(int argc, char **argv) {
  // Before anything else, and before any thread: no stop signal is ever lost or ends the
  // process the default way.
  StopSignals signals;
  CLI::App app(kHelpDescription, "zelhost");
  app.footer(kHelpFooter);
  app.get_formatter()->column_width(28);
  app.get_formatter()->label("Positionals", "Arguments");
  app.set_version_flag("--version", "zelhost " KZ_PROJECT_VERSION " (driver " KZ_S_VERSION_MAJOR
                                    "." KZ_S_VERSION_BUILD ")");

  std::string station_file;
  std::optional<int> port;
  std::string level = "info";
  bool monitor = true, check = false;
  HostOptions options;
  app.add_option("STATION", station_file, "station file (default: the example station)");
  app.add_flag("--check", check, "read the station file and load its drivers, then exit");
  app.add_option("--port", port, "port of the first TCP channel; 0 picks a free one")
      ->check(CLI::Range(0, 65535));
  app.add_option("--log-level", level, "debug, info, warn, error or off (default info)")
      ->check(CLI::IsMember({"debug", "info", "warn", "error", "off"}));
  app.add_flag("--monitor,!--no-monitor", monitor, "monitor lines on the console (default on)");
  app.add_option("--log-file", options.output.log_file, "also write the log lines to FILE");
  app.add_option("--monitor-file", options.output.monitor_file, "write the monitor lines to FILE");
  app.add_option("--raw-gbk-file", options.output.raw_gbk_file,
                 "write the driver's log and monitor texts to FILE in GBK, as it gave them");
  app.add_option("--pcap", options.output.pcap_file,
                 "write every channel's line traffic to FILE (pcap, for the Wireshark dissector)");
  app.add_flag("--follow-symlinks", options.output.follow_symlinks,
               "let an output FILE be a symbolic link to a file (refused by default)");
  app.add_option("--status-interval", options.status_interval_s,
                 "seconds between status lines, 0 for none (default 10)")
      ->check(CLI::NonNegativeNumber);
  options.threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  app.add_option("--threads", options.threads,
                 "worker threads that serve the channels (default: the number of cores)")
      ->check(CLI::Range(1, 1024));
  std::string http;
  std::vector<std::string> http_allow;
  app.add_option("--http", http,
                 "serve the HTTP API and the page on ADDRESS:PORT (loopback unless --http-allow "
                 "or --http-token-file; port 0 picks a free one)");
  app.add_option("--http-allow", http_allow,
                 "addresses or networks that may use the API (repeatable; default any that "
                 "reaches it)");
  app.add_option("--http-token-file", options.api.token_file,
                 "the API's token, on the first line of FILE: every request needs "
                 "Authorization: Bearer <token>");
  app.add_option("--http-root", options.api.web_root,
                 "serve the page from DIR (default: the page installed beside zelhost)");
  app.add_option("--state-dir", options.state_dir,
                 "take a relative event store path and relative output FILEs from DIR (the "
                 "service's state directory)");
  CLI11_PARSE(app, argc, argv);
  if (!options.state_dir.empty()) {
    for (std::string *f : {&options.output.log_file, &options.output.monitor_file,
                           &options.output.raw_gbk_file, &options.output.pcap_file})
      if (!f->empty() && f->front() != '/') *f = options.state_dir + "/" + *f;
  }
  if (!http.empty()) {
    std::string why;
    if (!parse_listen(http, options.api.address, options.api.port, why)) {
      std::fprintf(stderr, "zelhost: --http %s: %s\n", http.c_str(), why.c_str());
      return 2;
    }
    for (const std::string &a : http_allow) {
      std::optional<Network> n = parse_network(a);
      if (!n) {
        std::fprintf(stderr, "zelhost: --http-allow %s: expected an address or network\n",
                     a.c_str());
        return 2;
      }
      options.api.allow.push_back(*n);
    }
    asio::error_code ec;
    if (!asio::ip::make_address(options.api.address, ec).is_loopback() &&
        options.api.allow.empty() && options.api.token_file.empty()) {
      std::fprintf(stderr,
                   "zelhost: --http %s: beyond loopback the API needs --http-allow or "
                   "--http-token-file\n",
                   http.c_str());
      return 2;
    }
  }
  // A reader that closes the console's or a monitor's pipe ends that output, not zelhost.
  std::signal(SIGPIPE, SIG_IGN);

  if (station_file.empty()) station_file = default_station();
  if (station_file.empty()) {
    std::fprintf(stderr, "zelhost: no station file given and no example station installed\n");
    return 2;
  }
  StationResult r = read_station_file(station_file);
  if (!r.station) {
    std::fprintf(stderr, "zelhost: %s\n", r.error.c_str());
    return 2;
  }
  if (check) {
    std::map<std::string, std::unique_ptr<DriverLibrary>> drivers;
    std::string error;
    if (!load_drivers(*r.station, drivers, error)) {
      std::fprintf(stderr, "zelhost: %s\n", error.c_str());
      return 1;  // start-up failed, as when serving
    }
    size_t channels = 0;
    for (const Outstation *o : outstations(*r.station)) channels += o->channels.size();
    std::string more = r.station->others.empty()
                           ? std::string()
                           : " and " + std::to_string(r.station->others.size()) + " more";
    std::printf("%s: station %s%s, %zu channel(s), driver %s\n", station_file.c_str(),
                r.station->task.name.c_str(), more.c_str(), channels,
                drivers.begin()->first.c_str());
    return 0;
  }
  options.port = port;
  options.output.console_monitor = monitor;
  options.output.level = spdlog::level::from_str(level == "warn" ? "warning" : level);
  StationHost host(std::move(*r.station), options, signals);
  return host.run();
}
