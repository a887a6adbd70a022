// SPDX-License-Identifier: MIT
// The options of `kzmaster check` and their declaration on the command line.
#pragma once

#include <functional>
#include <string>

#include <CLI/CLI.hpp>

namespace kzm::check {

struct CheckOptions {
  std::string station_file;  // empty: nothing known about the station's points
  bool allow_control = false;
  bool slow = false;
  std::string junit_file;
  std::string only;              // run only the cases whose id starts with this
  unsigned quiet_ms = 500;       // how long a station must stay silent to have "not answered"
  unsigned case_limit_s = 120;   // the longest a case may take, its timers aside
  unsigned yk_number = 0;        // without a station file: the telecontrol point to operate
  int yk_second = -1;            // ... and the one a second select takes over with (-1: the same)
  double clock_tolerance_s = 2;  // how far the station's clock may be from the master's
  std::string station_clock = "local";  // the station keeps "local" time or "utc"
  std::string make_station;  // write the check's own station file here and do nothing else
  bool list = false;         // list the cases and what each judges, and do nothing else
};

// Adds the `check` subcommand; `chosen` runs when it is on the command line.
void declare_check(CLI::App& app, CheckOptions& o, std::function<void()> chosen);

}  // namespace kzm::check
