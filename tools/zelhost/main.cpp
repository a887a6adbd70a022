// SPDX-License-Identifier: MIT
// zelhost: makes this machine an outstation. Reads a station file (by default the
// example station installed beside the program), loads the driver the way a platform
// does and serves its channels until SIGINT or SIGTERM.
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>

#include <CLI/CLI.hpp>
#include <kz_cli/help_format.h>

#include <kz_s/kz_s.h>

#include "codec/station_texts.h"
#include "help.h"
#include "serve/os_glue.h"
#include "serve/stop_signals.h"
#include "station/station.h"
#include "station_host.h"

namespace {

using namespace zelhost;

// Turns the command line into a station and a HostOptions, then either checks them or serves. The
// parser fills local variables and options, the station file is chosen and read, and with --check
// the drivers are loaded and one summary line is printed. Otherwise StationHost takes over the
// station, and what its run() returns is the exit status. A station file that is absent or cannot
// be read ends with 2, a driver that fails to load under --check with 1.
std::string default_station() { return find_beside_executable({ZELHOST_EXAMPLE}); }

}  // namespace

int main(int argc, char **argv) {
  // Before anything else, and before any thread: no stop signal is ever lost or ends the
  // process the default way.
  StopSignals signals;
  CLI::App app(kHelpDescription, "zelhost");
  app.footer(kHelpFooter);
  kz_cli::use_help_format(app, 28);
  app.get_formatter()->label("Positionals", "Arguments");
  app.set_version_flag("--version", "zelhost " KZ_PROJECT_VERSION " (driver " KZ_S_VERSION_MAJOR
                                    "." KZ_S_VERSION_BUILD ")");

  std::string station_file;
  std::optional<int> port;
  std::string level = "info";
  bool monitor = true;
  HostOptions options;
  app.add_option("STATION", station_file, "station file (default: the example station)");
  CLI::Option *check = app.add_flag(
      "--check", options.check,
      "do all that serving does before it answers (drivers, ports, event store, output "
      "files), short of reading the devices, then exit");
  app.add_flag("--probe", options.probe,
               "with --check: also read every mapped range of every source once")
      ->needs(check);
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
  app.add_option("--log-rate", options.output.rate.rate,
                 "log lines a second that each channel may write of each kind of line, once "
                 "its burst is spent; more are counted, not written, and summed up in a line "
                 "(default 20; 0 for no limit)")
      ->check(CLI::Range(0.0, 1e6));
  app.add_option("--log-burst", options.output.rate.burst,
                 "log lines of one kind that a channel may write at once before --log-rate "
                 "holds (default 200)")
      ->check(CLI::Range(1, 1000000));
  app.add_option("--status-interval", options.status_interval_s,
                 "seconds between status lines, 0 for none (default 10)")
      ->check(CLI::NonNegativeNumber);
  bool english = false;
  app.add_flag("--english", english,
               "add the English of the driver's log texts after them, on the console and in "
               "the log file");
  std::string clock;
  app.add_option("--station-clock", clock,
                 "the station's clock: utc or local (the zone of TZ); default: the station "
                 "file's station_clock, else utc")
      ->check(CLI::IsMember({"utc", "local"}));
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
  uint64_t max_memory_mb = kDefaultMemoryLimit >> 20;
  app.add_option("--max-memory", max_memory_mb,
                 "refuse a station that is estimated to need more than MB megabytes of memory "
                 "(default 2048); --check prints the estimate")
      ->check(CLI::Range(uint64_t{16}, uint64_t{1} << 30));
  app.add_option("--state-dir", options.state_dir,
                 "take a relative event store path and relative output FILEs from DIR (the "
                 "service's state directory)");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError &e) {
    // --help and --version end with 0; every usage error with 2, as for a bad station file.
    return app.exit(e) == 0 ? 0 : 2;
  }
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
  StationResult r = read_station_file(station_file, StationUse::serve, max_memory_mb << 20);
  if (!r.station) {
    std::fprintf(stderr, "zelhost: %s\n", r.error.c_str());
    return 2;
  }
  options.port = port;
  if (!clock.empty())
    options.clock = clock == "local" ? standin::ClockZone::local : standin::ClockZone::utc;
  options.output.console_monitor = monitor;
  if (english) options.output.english = [](std::string_view text) { return kzm::english_of(text); };
  options.output.level = spdlog::level::from_str(level == "warn" ? "warning" : level);
  // A check shows the warnings and errors of a start-up, not its story.
  if (options.check) {
    options.output.level = std::max(options.output.level, spdlog::level::warn);
    options.output.console_monitor = false;
  }
  StationHost host(std::move(*r.station), options, signals);
  return host.run();
}
