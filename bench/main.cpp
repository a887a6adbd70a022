// SPDX-License-Identifier: MIT
// kz_bench: the driver's benchmarks.
//
//   kz_bench [Google Benchmark options]     every case and variant, timed
//   kz_bench --list                         "<case> <iterations> <variants...>" per line
//   kz_bench --count <case> <variant> <n>   n steps inside kz_bench_counted(), for
//                                           callgrind's --toggle-collect
//
// The stand-in host acts on the one Host alive, so exactly one rig exists at a time:
// the benchmarks of a case run one after another on the same rig, which is replaced
// when the next case starts. Every run counts the driver's allocation attempts and
// reports them per iteration (allocs_per_iter); a pass must make none. With repetitions,
// the fastest one is reported as well ("min"), the figure least disturbed by whatever
// else the machine is doing.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <benchmark/benchmark.h>

#include "alloc_probe.h"
#include "cases.h"

namespace {

using kzbench::Case;
using kzbench::Rig;
using kzbench::Variant;

struct RigSlot {
  const Case *c = nullptr;
  std::unique_ptr<Rig> rig;
};

Rig &rig_for(RigSlot &slot, const Case &c) {
  if (slot.c != &c) {
    slot.rig.reset();  // its Host goes before the next one comes
    slot.rig = c.make();
    slot.c = &c;
  }
  return *slot.rig;
}

void run(benchmark::State &state, RigSlot *slot, const Case *c, Variant v) {
  Rig &rig = rig_for(*slot, *c);
  for (int i = 0; i < rig.warmup_steps(); ++i) rig.step(v);
  kztest::reset_driver_allocs();
  for (auto _ : state) rig.step(v);
  auto allocs = static_cast<double>(kztest::driver_allocs().attempts);
  state.counters["allocs_per_iter"] =
      benchmark::Counter(allocs, benchmark::Counter::kAvgIterations);
  for (const auto &[name, value] : rig.figures()) state.counters[name] = value;
}

const Case *find_case(const char *name) {
  for (const Case &c : kzbench::all_cases()) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

bool parse_variant(const char *text, Variant *v) {
  for (Variant each : {Variant::driver, Variant::floor, Variant::search}) {
    if (std::strcmp(text, kzbench::to_string(each)) == 0) {
      *v = each;
      return true;
    }
  }
  return false;
}

void list_cases() {
  for (const Case &c : kzbench::all_cases()) {
    std::printf("%s %d", c.name.c_str(), c.countIterations);
    for (Variant v : c.variants) std::printf(" %s", kzbench::to_string(v));
    std::printf("\n");
  }
}

}  // namespace

// The steps an instruction count measures; nothing else runs inside.
extern "C" __attribute__((noinline)) void kz_bench_counted(Rig *rig, Variant v, long n) {
  for (long i = 0; i < n; ++i) rig->step(v);
}

static int count(int argc, char **argv) {
  Variant v = Variant::driver;
  const Case *c = argc == 5 ? find_case(argv[2]) : nullptr;
  if (c == nullptr || !parse_variant(argv[3], &v)) {
    std::fprintf(stderr, "usage: kz_bench --count <case> <variant> <n> (cases: kz_bench --list)\n");
    return 2;
  }
  std::unique_ptr<Rig> rig = c->make();
  for (int i = 0; i < rig->warmup_steps(); ++i) rig->step(v);
  kz_bench_counted(rig.get(), v, std::atol(argv[4]));
  return 0;
}

int main(int argc, char **argv) {
  if (argc >= 2 && std::strcmp(argv[1], "--list") == 0) {
    list_cases();
    return 0;
  }
  if (argc >= 2 && std::strcmp(argv[1], "--count") == 0) return count(argc, argv);

  static RigSlot slot;
  for (const Case &c : kzbench::all_cases()) {
    for (Variant v : c.variants) {
      std::string name = c.name + "/" + kzbench::to_string(v);
      benchmark::RegisterBenchmark(name.c_str(), run, &slot, &c, v)
          ->ComputeStatistics("min", [](const std::vector<double> &runs) {
            return *std::min_element(runs.begin(), runs.end());
          });
    }
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  slot.rig.reset();
  return 0;
}
