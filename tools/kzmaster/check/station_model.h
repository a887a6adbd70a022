// SPDX-License-Identifier: MIT
// What the checker knows from a station file: the configured points with their initial
// values, the telecontrol devices and the telecontrol limits. The file is the reference
// host's station file; only the keys that matter to a master are read, and the host's own
// checks (ranges, duplicates) are left to the host. With the simulation on, the values
// move: each point carries the range its value may be in by the time it is polled.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kzm::check {

struct ModelPoint {
  int appno = 0;
  int group = 0;
  int order = 0;          // position in its group; for telecontrol the number requests name
  double value = 0;       // initial value
  double lo = 0, hi = 0;  // the range the value may have moved in (lo = hi: it stays)
  bool moves = false;
  std::string answer = "success";  // telecontrol: what the device answers
};

struct StationModel {
  std::string file;
  std::vector<ModelPoint> yc, yx, yk, dd;
  std::optional<int> life_cycle_s;    // YkLifeCycle
  std::optional<int> resp_timeout_s;  // YkRespTimeout
};

// The model, or nothing with the reason in `error`.
std::optional<StationModel> read_station_model(const std::string& path, std::string& error);

// Groups that have at least one point, in ascending order.
std::vector<int> groups_of(const std::vector<ModelPoint>& points);
std::vector<const ModelPoint*> in_group(const std::vector<ModelPoint>& points, int group);

}  // namespace kzm::check
