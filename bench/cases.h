// SPDX-License-Identifier: MIT
// The benchmark cases. A case builds a rig, a stage set up for one kind of pass, that
// can run the pass (driver), its floor (the host calls alone, floors.h) and, where the
// model index makes a difference, the pass with the index hidden (search: the
// searches over tables and rings, as the replies made them before the index).
//
// The same rigs serve the Google Benchmark runs and the instruction counts under
// callgrind, so both measure exactly the same work.
#ifndef KZ_BENCH_CASES_H
#define KZ_BENCH_CASES_H

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace kzbench {

enum class Variant { driver, floor, search };
const char *to_string(Variant v);

class Rig {
 public:
  virtual ~Rig() = default;
  virtual void driver() = 0;
  virtual void floor() {}
  virtual void search() {}
  // Runs before measuring: lazily built host state and the first tidying are behind.
  virtual int warmup_steps() const { return 512; }
  // Figures of the rig itself (memory), reported beside the times.
  virtual std::vector<std::pair<std::string, double>> figures() const { return {}; }

  void step(Variant v);
};

struct Case {
  std::string name;  // "<kind>" or "<kind>:<size>"
  std::vector<Variant> variants;
  int countIterations;  // iterations of an instruction count
  std::function<std::unique_ptr<Rig>()> make;
};

const std::vector<Case> &all_cases();

}  // namespace kzbench

#endif  // KZ_BENCH_CASES_H
