// SPDX-License-Identifier: MIT
// Where a load run connects: one station address per connection, from a first address
// and a count (ports counting up), from a file of HOST:PORT lines (zelhost's
// "listening on HOST:PORT" lines may be given as they are), or from the tcp-server
// channels of a station file ([[channel]] and [[outstation]] runs counted up as zelhost
// counts them; a channel on port 0 has no port known beforehand and is refused).
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kzm::load {

struct Target {
  std::string host;
  unsigned short port = 0;
};

// `first` is HOST:PORT.
std::optional<std::vector<Target>> consecutive_targets(const std::string& first, unsigned count,
                                                       std::string& error);
std::optional<std::vector<Target>> targets_from_file(const std::string& path, std::string& error);
std::optional<std::vector<Target>> targets_from_station(const std::string& path,
                                                        std::string& error);

}  // namespace kzm::load
