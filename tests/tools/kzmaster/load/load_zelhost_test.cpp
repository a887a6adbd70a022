// SPDX-License-Identifier: MIT
// The scale test, short: the reference host with a few hundred outstations on several
// threads, their plants moving, polled by `kzmaster load` on every channel with a mix of
// requests for a few seconds. No reply may be lost or malformed. The figures of the long
// run are bench/scale's; this checks no time.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/json_lines.h"
#include "support/process.h"

namespace kzm::test {
namespace {

constexpr int kOutstations = 300;

// Small outstations whose plants move often, so that changes and SOE records flow.
constexpr const char* kRegion = R"(
[[outstation]]
count = 300
[outstation.task]
name = "rtu-{i}"
handle = 1
[[outstation.yc]]
appno = 0
group = 0
count = 32
value = 100.0
[[outstation.yx]]
appno = 0
group = 0
count = 8
[[outstation.dd]]
appno = 0
group = 0
count = 16
[[outstation.channel]]
number = 1
device = 1
transport = "tcp-server"
port = 0
[outstation.simulation]
yc_period_ms = 100
yx_period_ms = 200
dd_period_ms = 100
)";

TEST(LoadReferenceHost, HundredsOfOutstationsOnThreadsLoseNoReply) {
  const auto dir = std::filesystem::path(::testing::TempDir());
  const std::string tag = std::to_string(::getpid());
  const std::string station = (dir / ("region-" + tag + ".toml")).string();
  const std::string targets = (dir / ("region-" + tag + ".targets")).string();
  std::ofstream(station) << kRegion;
  Server host(ZELHOST_PATH, {station, "--threads", "4", "--no-monitor", "--status-interval", "0",
                             "--log-level", "warn"});
  std::string lines;
  int listening = 0;
  for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
       listening < kOutstations && std::chrono::steady_clock::now() < deadline;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::istringstream output(host.output());
    lines.clear();
    listening = 0;
    for (std::string line; std::getline(output, line);)
      if (line.starts_with("listening on ")) lines += line + "\n", ++listening;
  }
  ASSERT_EQ(listening, kOutstations) << host.output();
  std::ofstream(targets) << lines;

  const RunResult r = run(KZMASTER_PATH,
                          {"--json", "load", "--targets", targets, "--rate", "5", "--duration", "3",
                           "--mix", "yc=4,allyx,dd,soe,sync", "--threads", "2"},
                          {}, std::chrono::seconds(60));
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  const auto report = json_lines(r.out);
  ASSERT_EQ(report.size(), 1u) << r.out;
  const nlohmann::json& j = report[0];
  EXPECT_EQ(j["connected"], kOutstations);
  EXPECT_EQ(j["lost"], 0) << j.dump();
  EXPECT_EQ(j["malformed"], 0) << j.dump();
  EXPECT_EQ(j["closed"], 0) << j.dump();
  EXPECT_EQ(j["good"], j["sent"]) << j.dump();
  EXPECT_GE(j["good"].get<int>(), kOutstations * 5 * 3 * 8 / 10) << j.dump();
  EXPECT_EQ(host.stop(), 0) << host.output();
  std::filesystem::remove(station);
  std::filesystem::remove(targets);
}

}  // namespace
}  // namespace kzm::test
