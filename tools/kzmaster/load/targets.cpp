// SPDX-License-Identifier: MIT
#include "load/targets.h"

#include <charconv>
#include <fstream>

#include <toml++/toml.h>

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

// The tcp-server channels of one table's [[channel]] array, copy `k` of an outstation
// whose channels count up by their runs.
bool add_channels(const toml::table& t, std::int64_t k, std::vector<Target>& out,
                  std::string& error) {
  const toml::array* chans = t["channel"].as_array();
  // A table without channels is no error; an empty list is judged by the caller once the whole
  // file has been read.
  if (!chans) return true;
  for (const toml::node& n : *chans) {
    const toml::table* c = n.as_table();
    if (!c || (*c)["transport"].value_or(std::string()) != "tcp-server") continue;
    const std::string host = (*c)["address"].value_or(std::string("127.0.0.1"));
    const std::int64_t port = (*c)["port"].value_or(std::int64_t{20480});
    const std::int64_t run = (*c)["count"].value_or(std::int64_t{1});
    if (port == 0) {
      error =
          "a tcp-server channel on port 0 has no port known beforehand: give zelhost's "
          "\"listening on\" lines with --targets";
      return false;
    }
    for (std::int64_t m = 0; m < run; ++m) {
      // Copies lie one whole run apart: with port 20480 and count 4, copy 2 starts at 20488 and
      // its last channel, m = 3, gets 20491.
      const std::int64_t p = port + k * run + m;
      if (p > 65535) {
        error = "a run of channels beyond port 65535";
        return false;
      }
      out.push_back({host, static_cast<unsigned short>(p)});
    }
  }
  return true;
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

std::optional<std::vector<Target>> targets_from_station(const std::string& path,
                                                        std::string& error) {
  toml::table doc;
  try {
    doc = toml::parse_file(path);
  } catch (const toml::parse_error& e) {
    error = path + ": " + std::string(e.description());
    return std::nullopt;
  }
  std::vector<Target> out;
  // Channels at the top level stand outside any outstation and are taken once, as copy 0.
  if (!add_channels(doc, 0, out, error)) return std::nullopt;
  if (const toml::array* outstations = doc["outstation"].as_array()) {
    for (const toml::node& n : *outstations) {
      const toml::table* o = n.as_table();
      if (!o) continue;
      // An outstation without a count stands for one copy.
      const std::int64_t count = (*o)["count"].value_or(std::int64_t{1});
      for (std::int64_t k = 0; k < count; ++k)
        if (!add_channels(*o, k, out, error)) return std::nullopt;
    }
  }
  if (out.empty()) error = path + ": no tcp-server channel";
  return out.empty() ? std::nullopt : std::optional(out);
}

}  // namespace kzm::load
