// SPDX-License-Identifier: MIT
// A worker's wake-up that has many plants to step lets the channels' handlers in
// between: a job posted while the plants of one tick step runs before the last of them.
#include "serve/worker.h"

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <asio/post.hpp>
#include <gtest/gtest.h>

#include <standin/host.h>

#include "station/station.h"
#include "test_support/timeouts.h"

namespace {

constexpr int kPlants = 100;
constexpr int kPoints = 2000;  // sine telemetry a plant moves each step

// One teleindication that changes at every step, telemetry that moves at every step
// (32 points a group).
std::string plant_file() {
  std::string s = "[task]\nname = \"t\"\nhandle = 3\n";
  for (int i = 0; i < kPoints; ++i) {
    std::string n = std::to_string(i);
    s += "[[yc]]\nappno = " + n + "\ngroup = " + std::to_string(i / 32) +
         "\norder = " + std::to_string(i % 32) + "\n";
  }
  s += "[[yx]]\nappno = 0\ngroup = 0\n[[yx_number]]\nno = 900\nappno = 0\n";
  s += "[[channel]]\nnumber = 1\ndevice = 4\ntransport = \"tcp-server\"\n";
  s += "[simulation]\nyc_period_ms = 20\nyx_period_ms = 20\ndd_period_ms = 0\n";
  s += "[[simulation.yc]]\ngroup = 0\nmotion = \"sine\"\namplitude = 10.0\nperiod_s = 1.0\n";
  return s;
}

TEST(Worker, AJobPostedWhileTheTicksPlantsStepRunsBeforeTheLastOfThem) {
  zelhost::StationResult r = zelhost::parse_station(plant_file(), "plants.toml");
  ASSERT_TRUE(r.station) << r.error;
  standin::Host host;
  host.add_task("t", 3);
  host.add_device(4);
  std::vector<std::unique_ptr<zelhost::Simulation>> plants;
  zelhost::Worker worker;
  std::atomic<int> stepped{0};   // plants that changed their teleindication this round
  std::atomic<int> seen_at{-1};  // `stepped` when the job ran
  std::atomic<bool> posted{false};
  for (int i = 0; i < kPlants; ++i) {
    plants.push_back(std::make_unique<zelhost::Simulation>(host, *r.station, std::vector<int>{4}));
    // The first step moves nothing; the second changes each plant's teleindication.
    plants.back()->record = [&](int, bool, const zel_datetime_t &) {
      if (stepped.fetch_add(1) == 0 && !posted.exchange(true))
        asio::post(worker.io(), [&] { seen_at = stepped.load(); });
    };
    worker.step(*plants.back());
  }
  worker.start();
  auto limit = std::chrono::steady_clock::now() + kztest::scaled(std::chrono::seconds(10));
  while (seen_at < 0 || stepped < kPlants) {
    ASSERT_LT(std::chrono::steady_clock::now(), limit) << stepped << " plants stepped";
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  worker.stop();
  EXPECT_LT(seen_at, kPlants) << "the job waited for every plant of the tick";
}

}  // namespace
