// SPDX-License-Identifier: MIT
#include "load/targets.h"

#include <charconv>
#include <fstream>

#include "station/station.h"

namespace kzm::load {
namespace {

// Builds the list of addresses for a load run from one of three sources: a first address with a
// count, a text file, or a TOML station file. The first two share the HOST:PORT parser, while the
// station file goes through a walk over its channel tables. Each source returns either the
// complete list or nothing with a reason in the error string, so a list is not cut short at a bad
// entry.
std::optional<Target> parse_target(std::string_view text) {
  const auto colon = text.rfind(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  unsigned port = 0;
  const std::string_view p = text.substr(colon + 1);
  const auto [end, ec] = std::from_chars(p.data(), p.data() + p.size(), port);
  if (ec != std::errc() || end != p.data() + p.size() || port == 0 || port > 65535)
    return std::nullopt;
  return Target{std::string(text.substr(0, colon)), static_cast<unsigned short>(port)};
}

// The carriage return counts as blank, so files with Windows line ends read the same.
std::string_view trimmed(std::string_view s) {
  const auto first = s.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t\r") - first + 1);
}

}  // namespace

std::optional<std::vector<Target>> consecutive_targets(const std::string& first, unsigned count,
                                                       std::string& error) {
  const auto t = parse_target(first);
  // The last port is the first plus count less one: from 65530, six connections end at 65535 and
  // pass, seven are refused.
  if (!t || t->port + static_cast<unsigned long>(count) - 1 > 65535) {
    error = "HOST:PORT with room for the ports that follow, got " + first;
    return std::nullopt;
  }
  std::vector<Target> out;
  for (unsigned k = 0; k < count; ++k)
    out.push_back({t->host, static_cast<unsigned short>(t->port + k)});
  return out;
}

std::optional<std::vector<Target>> targets_from_file(const std::string& path, std::string& error) {
  std::ifstream in(path);
  if (!in) {
    error = path + ": cannot read";
    return std::nullopt;
  }
  constexpr std::string_view kListening = "listening on ";
  std::vector<Target> out;
  std::string line;
  // Blank lines and comments are counted as well, so the number in an error matches what an editor
  // shows.
  for (int number = 1; std::getline(in, line); ++number) {
    std::string_view text = trimmed(line);
    // The prefix goes before the test for an empty line, so a line that holds only an address and
    // one copied from the host's output reach the parser alike.
    if (text.starts_with(kListening)) text.remove_prefix(kListening.size());
    if (text.empty() || text.front() == '#') continue;
    const auto t = parse_target(text);
    if (!t) {
      error = path + ":" + std::to_string(number) + ": expected HOST:PORT, got " + line;
      return std::nullopt;
    }
    out.push_back(*t);
  }
  // A file with nothing but comments is an error, as a run needs somewhere to connect.
  if (out.empty()) error = path + ": no HOST:PORT line";
  return out.empty() ? std::nullopt : std::optional(out);
}

// The tcp-server channels of every outstation, as the host's reader expands the copies
// and runs of the file (station/station.h).
std::optional<std::vector<Target>> targets_from_station(const std::string& path,
                                                        std::string& error) {
  zelhost::StationResult read = zelhost::read_station_file(path, zelhost::StationUse::master);
  if (!read.station) {
    error = read.error;
    return std::nullopt;
  }
  std::vector<Target> out;
  for (const zelhost::Outstation* o : zelhost::outstations(*read.station)) {
    for (const zelhost::ChannelConfig& c : o->channels) {
      if (c.transport.kind != zelhost::TransportKind::tcp_server) continue;
      if (c.transport.port == 0) {
        error =
            "a tcp-server channel on port 0 has no port known beforehand: give zelhost's "
            "\"listening on\" lines with --targets";
        return std::nullopt;
      }
      out.push_back({c.transport.address, static_cast<unsigned short>(c.transport.port)});
    }
  }
  if (out.empty()) error = path + ": no tcp-server channel";
  return out.empty() ? std::nullopt : std::optional(out);
}

}  // namespace kzm::load
