// SPDX-License-Identifier: MIT
// kz_bench_threads: what the stand-in's thread safety costs. Drivers on 1 to 8 threads,
// each thread on channels and devices of its own over one shared task, as zelhost's
// worker threads run them: the idle pass and a telemetry request-to-reply cycle per
// thread, which stay the same per pass when nothing is contended; and the host calls of
// an idle pass one by one, the per-device lock of the SOE queue beside the unlocked
// command check, so the price of the lock shows on its own.
//   kz_bench_threads [Google Benchmark options]
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include <kz_s/kz_s.h>
#include <standin/host.h>
#include <zel/zelmdi.h>
#include <zel/zelsys.h>

namespace {

constexpr zel_task_t kTask = 1;
constexpr int kChannels = 64;  // one per benchmark thread, at most

struct Shared {
  standin::Host host;
  std::vector<zel_protocol_t *> handles;

  Shared() {
    host.keep_records(false);
    host.set_log_level(standin::Level::warn);
    host.monitor_descriptions(false);
    zel_task_rec_t *task = host.add_task("threads", kTask);
    for (int i = 0; i < 32; ++i) {
      host.add_point(kTask, standin::Family::yc, i, 0, i);
      host.set_yc(kTask, i, 100.0f + static_cast<float>(i));
    }
    for (int i = 0; i < 8; ++i) {
      host.add_point(kTask, standin::Family::yx, i, 0, i);
      host.set_yx(kTask, i, i % 2 == 0);
    }
    for (int n = 1; n <= kChannels; ++n) {
      zel_protocol_t *h = zel_protocol_create(task, host.add_device(n), host.add_channel(n));
      host.set_open(n, true);
      handles.push_back(h);
    }
  }
  ~Shared() {
    for (zel_protocol_t *h : handles) zel_protocol_free(h);
  }
};

Shared *g_shared = nullptr;

int my_channel(const benchmark::State &state) { return static_cast<int>(state.thread_index()) + 1; }

void idle_pass(benchmark::State &state) {
  zel_protocol_t *h = g_shared->handles[static_cast<size_t>(my_channel(state) - 1)];
  for (auto _ : state) zel_protocol_loop(h);
}

void telemetry_cycle(benchmark::State &state) {
  const int n = my_channel(state);
  zel_protocol_t *h = g_shared->handles[static_cast<size_t>(n - 1)];
  standin::Channel &ch = g_shared->host.channel(n);
  const uint8_t request[] = {0xEB, 0x90, 0x05, 0x00, 0xA2, 0x01, 0x00, 0xA8, 0x00};
  for (auto _ : state) {
    ch.rx.insert(ch.rx.end(), std::begin(request), std::end(request));
    zel_protocol_loop(h);
    ch.sent.clear();
  }
}

void soe_has2_locked(benchmark::State &state) {
  const int n = my_channel(state);
  for (auto _ : state) benchmark::DoNotOptimize(zel_yx_soe_has2(n, 0));
}

void cmd_has_unlocked(benchmark::State &state) {
  const int n = my_channel(state);
  for (auto _ : state) benchmark::DoNotOptimize(zel_cmd_has(n));
}

void yc_value_atomic(benchmark::State &state) {
  void *v = zel_yc_by_task_appno(kTask, state.thread_index() % 32);
  float out = 0;
  for (auto _ : state) {
    zel_yc_get_float(v, &out);
    benchmark::DoNotOptimize(out);
  }
}

}  // namespace

BENCHMARK(idle_pass)->ThreadRange(1, 8)->UseRealTime();
BENCHMARK(telemetry_cycle)->ThreadRange(1, 8)->UseRealTime();
BENCHMARK(soe_has2_locked)->ThreadRange(1, 8)->UseRealTime();
BENCHMARK(cmd_has_unlocked)->ThreadRange(1, 8)->UseRealTime();
BENCHMARK(yc_value_atomic)->ThreadRange(1, 8)->UseRealTime();

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  auto shared = std::make_unique<Shared>();
  g_shared = shared.get();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
