// SPDX-License-Identifier: MIT
#include "check/cli.h"

namespace kzm::check {

void declare_check(CLI::App& app, CheckOptions& o, std::function<void()> chosen) {
  CLI::App* c = app.add_subcommand(
      "check", "conformance test of the station: every case, a report (exit 6: a case failed)");
  c->callback(std::move(chosen));
  c->add_option("--station", o.station_file,
                "station file (TOML): check the configured points and values and use its "
                "telecontrol devices and limits")
      ->option_text("FILE");
  c->add_flag("--allow-control", o.allow_control,
              "run the cases that operate telecontrol points (they change the station)");
  c->add_flag("--slow", o.slow, "run the cases that wait out a telecontrol timer");
  c->add_option("--junit", o.junit_file, "write a JUnit XML report to FILE")->option_text("FILE");
  c->add_option("--only", o.only, "run only the cases whose id starts with PREFIX")
      ->option_text("PREFIX");
  c->add_option("--quiet", o.quiet_ms, "ms of silence that count as no answer")
      ->capture_default_str();
  c->add_option("--case-limit", o.case_limit_s, "seconds a case may take, timers aside")
      ->check(CLI::PositiveNumber)
      ->capture_default_str();
  c->add_option("--yk", o.yk_number, "without --station: the telecontrol number to operate")
      ->check(CLI::Range(0, 255))
      ->capture_default_str();
  c->add_option("--yk-second", o.yk_second,
                "without --station: the number a second select takes over with (default: --yk)")
      ->check(CLI::Range(0, 255));
  c->add_option("--clock-tolerance", o.clock_tolerance_s,
                "seconds the station's clock (time sync, SOE times) may be from this machine's")
      ->check(CLI::Range(0.0, 86400.0))
      ->capture_default_str();
  c->add_option("--station-clock", o.station_clock,
                "the station's clock keeps local time (this machine's zone) or utc")
      ->check(CLI::IsMember({"local", "utc"}))
      ->capture_default_str();
  c->add_option("--make-station", o.make_station,
                "write a station file made to expose faults (for zelhost) and run nothing")
      ->option_text("FILE");
  c->add_flag("--list", o.list,
              "list the cases (with --station: for that station) and what each judges, and run "
              "nothing");
}

}  // namespace kzm::check
