// SPDX-License-Identifier: MIT
// kz_bench_zelhost: a poll of 32 telemetry values through zelhost's channel path, as a
// connection's bytes reach it (the channel's pass, the driver, the stand-in platform,
// the reader's confirmation), with 1 to 5,000 channels of their own devices in one
// process polled in turn; and the stand-in's look-ups of such a poll on their own: the
// 32 values (handle by application number, init flag, value) and the channel's state.
//   kz_bench_zelhost [Google Benchmark options]
//   kz_bench_zelhost --count <channels> <n>   n polls inside kz_bench_zelhost_counted(),
//                                             for callgrind's --toggle-collect
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <asio/io_context.hpp>
#include <benchmark/benchmark.h>

#include <standin/host.h>
#include <zel/zelmdi.h>
#include <zel/zelsys.h>

#include "serve/channel.h"

namespace {

constexpr zel_task_t kTask = 7;
constexpr int kValues = 32;
// A telemetry request for group 0 at address 1, and the length of its reply.
constexpr uint8_t kRequest[] = {0xEB, 0x90, 0x05, 0x00, 0xA2, 0x01, 0x00, 0xA8, 0x00};
constexpr size_t kReplyLen = 58;

// A connection that takes every frame at once and reports it written.
struct Line {
  zelhost::LinkEvents ev;
  size_t frames = 0;
  size_t last_len = 0;
};

class NullLink final : public zelhost::Link {
 public:
  explicit NullLink(Line &line) : line_(line) {}
  bool start(std::string &) override { return true; }
  bool send(const uint8_t *, size_t n) override {
    ++line_.frames;
    line_.last_len = n;
    return true;
  }
  void drop(const std::string &) override {}
  void stop() override {}
  bool drops_on_silence() const override { return true; }
  bool new_master_each_open() const override { return true; }

 private:
  Line &line_;
};

// The platform as zelhost sets it up (records to the sinks only, no descriptions, the
// log from warnings up), one task of 32 telemetry and 8 teleindication points, and that
// many channels on devices of their own, each connected.
class Rig {
 public:
  explicit Rig(int channels) {
    host_.keep_records(false);
    host_.set_log_level(standin::Level::warn);
    host_.monitor_descriptions(false);
    host_.on_log = [](const standin::LogLine &) {};
    host_.on_monitor = [](const standin::MonitorRecord &) {};
    std::string why;
    driver_ = zelhost::DriverLibrary::open(KZ_DRIVER_PATH, why);
    if (!driver_) fail(why);
    zel_task_rec_t *task = host_.add_task("poll", kTask);
    for (int i = 0; i < kValues; ++i) {
      host_.add_point(kTask, standin::Family::yc, i, 0, i);
      host_.set_yc(kTask, i, 100.0f + static_cast<float>(i));
    }
    for (int i = 0; i < 8; ++i) {
      host_.add_point(kTask, standin::Family::yx, i, 0, i);
      host_.set_yx(kTask, i, i % 2 == 0);
    }
    lines_.resize(static_cast<size_t>(channels));
    for (int n = 1; n <= channels; ++n) {
      zelhost::ChannelConfig config{};
      config.number = n;
      config.device = n;
      auto ch = std::make_unique<zelhost::Channel>(io_, host_, out_, config, *driver_, task,
                                                   zelhost::SilenceTimes{});
      Line &line = lines_[static_cast<size_t>(n - 1)];
      ch->make_link_with([&line](zelhost::LinkEvents ev) {
        line.ev = std::move(ev);
        return std::make_unique<NullLink>(line);
      });
      if (!ch->create(why) || !ch->start(why)) fail(why);
      line.ev.opened("master");
      channels_.push_back(std::move(ch));
    }
    // Every channel answers with the whole reply, once a poll.
    for (size_t k = 0; k < lines_.size(); ++k) {
      poll();
      if (lines_[k].frames != 1 || lines_[k].last_len != kReplyLen) fail("no telemetry reply");
    }
  }
  ~Rig() { channels_.clear(); }
  Rig(const Rig &) = delete;
  Rig &operator=(const Rig &) = delete;

  // The next channel in turn gets the request and writes its reply.
  void poll() {
    Line &line = lines_[turn_];
    turn_ = turn_ + 1 == lines_.size() ? 0 : turn_ + 1;
    line.ev.received(kRequest, sizeof kRequest);
    line.ev.written();
  }

 private:
  [[noreturn]] static void fail(const std::string &why) {
    std::fprintf(stderr, "kz_bench_zelhost: %s\n", why.c_str());
    std::exit(1);
  }

  asio::io_context io_;
  standin::Host host_;
  zelhost::Output out_;
  std::unique_ptr<zelhost::DriverLibrary> driver_;
  std::vector<Line> lines_;
  std::vector<std::unique_ptr<zelhost::Channel>> channels_;
  size_t turn_ = 0;
};

void zelhost_telemetry_poll(benchmark::State &state) {
  Rig rig(static_cast<int>(state.range(0)));
  for (auto _ : state) rig.poll();
}

// What a telemetry reply asks the platform per value, over the 32 values.
void standin_values_32(benchmark::State &state) {
  Rig rig(1);
  for (auto _ : state) {
    for (int i = 0; i < kValues; ++i) {
      void *h = zel_yc_by_task_appno(kTask, i);
      uint8_t flag = 0;
      float v = 0;
      zel_yc_get_initflag(h, &flag);
      zel_yc_get_float(h, &v);
      benchmark::DoNotOptimize(v);
    }
  }
}

void standin_channel_isopen(benchmark::State &state) {
  Rig rig(static_cast<int>(state.range(0)));
  std::vector<zel_chan_rec_t *> recs;
  standin::Host &host = *standin::Host::current();
  for (int n = 1; n <= state.range(0); ++n) recs.push_back(&host.channel(n).rec);
  size_t turn = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(zel_channel_isopen(recs[turn]));
    turn = turn + 1 == recs.size() ? 0 : turn + 1;
  }
}

}  // namespace

// With repetitions, the fastest one is reported as well ("min"), as kz_bench does.
double fastest(const std::vector<double> &runs) {
  return *std::min_element(runs.begin(), runs.end());
}

BENCHMARK(zelhost_telemetry_poll)->Arg(1)->Arg(5000)->ComputeStatistics("min", fastest);
BENCHMARK(standin_values_32)->ComputeStatistics("min", fastest);
BENCHMARK(standin_channel_isopen)->Arg(1)->Arg(5000)->ComputeStatistics("min", fastest);

// The polls an instruction count measures; nothing else runs inside.
extern "C" __attribute__((noinline)) void kz_bench_zelhost_counted(Rig *rig, long n) {
  for (long i = 0; i < n; ++i) rig->poll();
}

int main(int argc, char **argv) {
  if (argc >= 2 && std::strcmp(argv[1], "--count") == 0) {
    if (argc != 4) {
      std::fprintf(stderr, "usage: kz_bench_zelhost --count <channels> <n>\n");
      return 2;
    }
    Rig rig(std::atoi(argv[2]));
    kz_bench_zelhost_counted(&rig, std::atol(argv[3]));
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
