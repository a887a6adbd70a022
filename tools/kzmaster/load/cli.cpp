// SPDX-License-Identifier: MIT
#include "load/cli.h"

namespace kzm::load {

// Declares the subcommand and ties each option to a field of `o`, which parsing fills in later, so
// `o` must outlive the parse. The values `o` holds at this call are the ones the help shows as
// defaults.
void declare_load(CLI::App& app, LoadOptions& o, std::function<void()> chosen) {
  CLI::App* c = app.add_subcommand(
      "load",
      "load test: many connections polling at a rate, lost and malformed replies "
      "counted, polls per second and latency percentiles reported");
  c->callback(std::move(chosen));
  auto* count = c->add_option("--connections", o.connections,
                              "connections to --tcp's port and the ports after it")
                    ->check(CLI::Range(1, 65535))
                    ->capture_default_str();
  auto* file = c->add_option("--targets", o.targets_file,
                             "connect to the HOST:PORT of each line of FILE (zelhost's "
                             "\"listening on\" lines will do)")
                   ->option_text("FILE");
  auto* station = c->add_option("--station", o.station_file,
                                "connect to every tcp-server channel of a station file")
                      ->option_text("FILE");
  // An exclusion works in both directions, so these two statements cover all three pairs: at most
  // one way of naming the stations can be given. The default of --connections does not count as
  // given.
  count->excludes(file)->excludes(station);
  file->excludes(station);
  c->add_option("--rate", o.rate, "polls per second per connection; 0: each as soon as the reply")
      ->check(CLI::Range(0.0, 100000.0))
      ->capture_default_str();
  c->add_option("--duration", o.duration_s, "seconds of polling")
      ->check(CLI::Range(0.1, 86400.0))
      ->capture_default_str();
  // The mix and the two group lists are only stored as text; unlike the numbers, they get no range
  // check here.
  c->add_option("--mix", o.mix, "requests and weights: yc, allyx, dd, soe, sync, e.g. yc=8,soe=1")
      ->capture_default_str();
  c->add_option("--yc-groups", o.yc_groups, "telemetry groups, in turn")->capture_default_str();
  c->add_option("--dd-groups", o.dd_groups, "energy groups, in turn")->capture_default_str();
  c->add_option("--threads", o.threads, "load threads, the connections spread over them")
      ->check(CLI::Range(1, 256))
      ->capture_default_str();
}

}  // namespace kzm::load
