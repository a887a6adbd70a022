// SPDX-License-Identifier: MIT
// The table of cases, in the order they run. Sizes of the growth series are chosen to
// show the shape of the cost; there is one request-to-reply cycle per kind of request.
#include "cases.h"

#include "rigs.h"

namespace kzbench {

// A value outside the three enumerators falls through the switch to "?", so the result is never
// null.
const char *to_string(Variant v) {
  switch (v) {
    case Variant::driver:
      return "driver";
    case Variant::floor:
      return "floor";
    case Variant::search:
      return "search";
  }
  return "?";
}

// A rig that does not override floor() or search() runs their empty bodies here, so a variant the
// rig lacks would be measured as a pass that does nothing. The variants listed for a case must
// therefore match what its rig implements.
void Rig::step(Variant v) {
  switch (v) {
    case Variant::driver:
      driver();
      return;
    case Variant::floor:
      floor();
      return;
    case Variant::search:
      search();
      return;
  }
}

namespace {

using V = Variant;

// Only factories are stored, so no rig is set up until a case's make is called. The lambdas
// capture the loop variable by value because they outlive the loop.
std::vector<Case> make_cases() {
  const std::vector<V> withFloor = {V::driver, V::floor};
  const std::vector<V> withSearch = {V::driver, V::floor, V::search};
  std::vector<Case> cases = {
      {"idle_pass", withFloor, 4096, idle_rig},
      {"time_sync", withFloor, 1024, time_sync_rig},
      {"empty_reply", withFloor, 1024, empty_reply_rig},
  };
  for (int k : {0, 10, 25, 50, 98})
    cases.push_back(
        {"telemetry:" + std::to_string(k), withSearch, 1024, [k] { return telemetry_rig(k); }});
  // 194 fills every group the reply carries, 0..193, which leaves the floor no zero bytes to add.
  for (int g : {10, 20, 50, 100, 150, 194})
    cases.push_back(
        {"all_yx:" + std::to_string(g), withSearch, 512, [g] { return all_yx_rig(g); }});
  cases.push_back({"energy", withSearch, 1024, energy_rig});
  cases.push_back({"soe:12", withSearch, 1024, [] { return soe_rig(12); }});
  cases.push_back({"select", withFloor, 1024, select_rig});
  // Sizes from 5000 up are counted over one iteration, smaller ones over four.
  for (int n : {1000, 2000, 5000, 10000})
    cases.push_back({"create:" + std::to_string(n), {V::driver}, n >= 5000 ? 1 : 4, [n] {
                       return create_rig(n);
                     }});
  for (int n : {1000, 10000})
    cases.push_back(
        {"instances:" + std::to_string(n), withFloor, 4 * n, [n] { return instances_rig(n); }});
  return cases;
}

}  // namespace

const std::vector<Case> &all_cases() {
  // Built on the first call and kept until the program ends, so references to the cases stay
  // valid.
  static const std::vector<Case> cases = make_cases();
  return cases;
}

}  // namespace kzbench
