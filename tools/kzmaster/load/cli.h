// SPDX-License-Identifier: MIT
// The options of `kzmaster load` and their declaration on the command line.
#pragma once

#include <functional>
#include <string>

#include <CLI/CLI.hpp>

namespace kzm::load {

struct LoadOptions {
  unsigned connections = 1;  // to --tcp's port and the ports after it
  std::string targets_file;  // or: HOST:PORT lines
  std::string station_file;  // or: the tcp-server channels of a station file
  double rate = 1;           // polls per second per connection; 0: as fast as possible
  double duration_s = 10;
  std::string mix = "yc";
  std::string yc_groups = "0";
  std::string dd_groups = "0";
  unsigned threads = 1;
};

// Adds the `load` subcommand; `chosen` runs when it is on the command line.
void declare_load(CLI::App& app, LoadOptions& o, std::function<void()> chosen);

}  // namespace kzm::load
