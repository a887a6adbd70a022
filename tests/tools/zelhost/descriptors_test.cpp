// SPDX-License-Identifier: MIT
// File descriptors: zelhost raises its soft limit to the hard limit before it starts, and
// a station that needs more than the hard limit allows is refused with what it needs
// and what it may have, before any channel listens. At exactly the limit it computed,
// every channel is served; when descriptors run out while it serves, masters are
// refused without a busy loop and served again once others leave. The limits are set by
// prlimit, the program or the call, on the child alone.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include "host_process.h"
#include "test_master.h"
#include "test_support/station.h"
#include "test_support/timeouts.h"

namespace {

using kztest::request;
using zhtest::HostProcess;
using zhtest::Master;

// 40 tcp-server channels on one thread: 80 sockets and 30 of the program's own.
constexpr const char *kForty = R"(
[task]
name = "t"
handle = 1
[[channel]]
number = 1
device = 1
transport = "tcp-server"
port = 0
count = 40
)";

class Descriptors : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::access("/usr/bin/prlimit", X_OK) != 0) GTEST_SKIP() << "prlimit is not installed";
    path_ = (std::filesystem::path(::testing::TempDir()) /
             ("zelhost-fds-" + std::to_string(::getpid()) + ".toml"))
                .string();
    std::ofstream(path_) << kForty;
  }
  void TearDown() override { std::filesystem::remove(path_); }

  HostProcess start(const std::string &limits) {
    return HostProcess({"/usr/bin/prlimit", "--nofile=" + limits, ZELHOST_EXE, path_, "--threads",
                        "1", "--no-monitor", "--status-interval", "0"});
  }

  std::string path_;
};

TEST_F(Descriptors, TooFewAreRefusedBeforeAnythingListens) {
  HostProcess host = start("100:100");
  EXPECT_EQ(host.stop(0), 1) << host.output();
  EXPECT_NE(host.output().find("the station needs 110 file descriptors (80 for the channels, 30 "
                               "for the program and its 1 thread(s))"),
            std::string::npos)
      << host.output();
  EXPECT_NE(host.output().find("may open only 100"), std::string::npos) << host.output();
  EXPECT_EQ(host.output().find("listening on"), std::string::npos) << host.output();
}

TEST_F(Descriptors, ASoftLimitBelowTheHardOneIsRaised) {
  HostProcess host = start("64:400");
  EXPECT_EQ(host.ports(40).size(), 40u) << host.output();
  EXPECT_EQ(host.stop(SIGTERM), 0) << host.output();
}

// The CPU time the process has used, user and system, in seconds.
double cpu_seconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string all((std::istreambuf_iterator<char>(in)), {});
  std::istringstream rest(all.substr(all.rfind(')') + 2));
  std::string field;
  for (int k = 3; k < 14; ++k) rest >> field;  // state through cmajflt
  double user = 0, system = 0;
  rest >> user >> system;
  return (user + system) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// The lowest descriptor number the process does not hold.
rlim_t lowest_free_descriptor(pid_t pid) {
  std::set<rlim_t> open;
  for (auto &e : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd"))
    open.insert(std::stoul(e.path().filename().string()));
  rlim_t n = 0;
  while (open.contains(n)) ++n;
  return n;
}

size_t count_of(const std::string &text, const std::string &needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

// A master on the channel that is answered, or null.
std::unique_ptr<Master> served_master(int port, int device) {
  auto m = std::make_unique<Master>(zhtest::connect_loopback(port));
  if (!m->ok() || !m->exchange(request(0xA1, static_cast<uint8_t>(device)))) return nullptr;
  return m;
}

TEST_F(Descriptors, RunningOutRefusesWithoutSpinningAndServesAgainWhenFree) {
  // The limit it computes, found from its refusal of a lower one.
  HostProcess probe = start("20:20");
  ASSERT_EQ(probe.stop(0), 1) << probe.output();
  std::smatch m;
  ASSERT_TRUE(std::regex_search(probe.output(), m, std::regex("needs (\\d+) file descriptors")));
  std::string need = m[1];

  // At exactly that limit every channel is served.
  HostProcess host = start(need + ":" + need);
  std::vector<int> ports = host.ports(40);
  ASSERT_EQ(ports.size(), 40u) << host.output();
  std::vector<std::unique_ptr<Master>> masters;
  for (int k = 0; k < 40; ++k) {
    masters.push_back(served_master(ports[k], k + 1));
    ASSERT_TRUE(masters.back()) << "channel " << k + 1 << "\n" << host.output();
  }
  // The last ten leave; then no descriptor is left: the limit bounds descriptor numbers,
  // and the lowest free one is the first the masters that left held.
  for (int k = 30; k < 40; ++k) masters[k].reset();
  for (int k = 31; k <= 40; ++k)
    ASSERT_NE(host.wait_for(fmt::format("chan={} link closed", k)), std::string::npos)
        << host.output();
  rlimit low{lowest_free_descriptor(host.pid()), std::stoul(need)};
  ASSERT_EQ(::prlimit(host.pid(), RLIMIT_NOFILE, &low, nullptr), 0);

  // New masters on the ten channels, again and again as they are refused, for a while:
  // zelhost uses little of a core meanwhile, and logs the shortage once per channel. A
  // round ends once each of its masters is refused or answered, so that none is left
  // waiting on a listener when descriptors come free: masters left on several channels
  // would take them all in one turn of the event loop, and with none left UBSan's first
  // check of a type (sanitizer builds), which writes into a pipe, fails: it reports a
  // mismatch that is none and halts zelhost.
  double cpu_before = cpu_seconds(host.pid());
  auto wall_before = std::chrono::steady_clock::now();
  int answered = 0, waiting = 0;
  while (std::chrono::steady_clock::now() - wall_before < std::chrono::seconds(2)) {
    std::vector<std::unique_ptr<Master>> round;
    for (int k = 30; k < 40; ++k) {
      round.push_back(std::make_unique<Master>(zhtest::connect_loopback(ports[k])));
      round.back()->send(request(0xA1, static_cast<uint8_t>(k + 1)));
    }
    for (auto &storm : round) {
      if (!storm->ok()) continue;
      if (storm->frame(kztest::scaled(5000)))
        ++answered;
      else if (!storm->closed_by_peer(0))
        ++waiting;
    }
  }
  double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_before).count();
  double share = (cpu_seconds(host.pid()) - cpu_before) / wall;
  EXPECT_LT(share, 0.5) << "zelhost used " << share * 100 << " % of a core";
  EXPECT_EQ(answered, 0) << host.output();
  EXPECT_EQ(waiting, 0) << "masters neither refused nor answered\n" << host.output();
  ASSERT_NE(host.wait_for("out of file descriptors"), std::string::npos) << host.output();
  EXPECT_LE(count_of(host.output(), "out of file descriptors"), 10u) << host.output();
  EXPECT_EQ(count_of(host.output(), "accept failed"), 0u) << host.output();

  // Five masters leave: five new ones on the channels that were short are served.
  for (int k = 0; k < 5; ++k) masters[k].reset();
  for (int k = 1; k <= 5; ++k)
    ASSERT_NE(host.wait_for(fmt::format("chan={} link closed", k)), std::string::npos)
        << host.output();
  auto deadline = std::chrono::steady_clock::now() + kztest::scaled(std::chrono::seconds(10));
  for (int k = 30; k < 35; ++k) {
    std::unique_ptr<Master> next;
    while (!next && std::chrono::steady_clock::now() < deadline)
      next = served_master(ports[k], k + 1);
    ASSERT_TRUE(next) << "channel " << k + 1 << "\n" << host.output();
    masters[k] = std::move(next);
  }
  EXPECT_NE(host.wait_for("file descriptors free again after"), std::string::npos) << host.output();
  EXPECT_NE(host.output().find("master(s) refused meanwhile"), std::string::npos);
  EXPECT_EQ(host.stop(SIGTERM), 0) << host.output();
}

}  // namespace
