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
  bool fixed = false;              // static = true: the simulation leaves it alone
  bool from_device = false;        // source = "...": a field device's value, not judged
  std::string answer = "success";  // telecontrol: what the device answers
  std::optional<int> linked_yx;    // telecontrol: the teleindication point it switches
};

struct StationModel {
  std::string file;
  std::vector<ModelPoint> yc, yx, yk, dd;
  std::optional<int> life_cycle_s;    // YkLifeCycle
  std::optional<int> resp_timeout_s;  // YkRespTimeout
  // No teleindication point changes but those a telecontrol switches.
  bool yx_still = false;
};

// The model, or nothing with the reason in `error`.
std::optional<StationModel> read_station_model(const std::string& path, std::string& error);

// Groups that have at least one point, in ascending order.
std::vector<int> groups_of(const std::vector<ModelPoint>& points);
std::vector<const ModelPoint*> in_group(const std::vector<ModelPoint>& points, int group);
// The bits of a teleindication group whose states the file fixes: positions without a
// point (0) and points that hold still. A station may walk a group only over as many
// positions as it has points: with gaps, the positions from that count on are not judged.
struct YxExpect {
  std::uint8_t fixed_mask = 0;  // positions whose state is known
  std::uint8_t bits = 0;        // their states
};
YxExpect yx_expect(const StationModel& m, int group);

const ModelPoint* by_appno(const std::vector<ModelPoint>& points, int appno);
const ModelPoint* at_position(const std::vector<ModelPoint>& points, int group, int order);

}  // namespace kzm::check
