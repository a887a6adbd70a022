// SPDX-License-Identifier: MIT
// File descriptors: zelhost raises its soft limit to the hard limit before it starts, and
// a station that needs more than the hard limit allows is refused with what it needs
// and what it may have, before any channel listens. The limits are set by prlimit.
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "host_process.h"

namespace {

using zhtest::HostProcess;

// 40 tcp-server channels on one thread: 80 sockets and 35 of the program's own.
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
  EXPECT_NE(host.output().find("the station needs 115 file descriptors"), std::string::npos)
      << host.output();
  EXPECT_NE(host.output().find("may open only 100"), std::string::npos) << host.output();
  EXPECT_EQ(host.output().find("listening on"), std::string::npos) << host.output();
}

TEST_F(Descriptors, ASoftLimitBelowTheHardOneIsRaised) {
  HostProcess host = start("64:400");
  EXPECT_EQ(host.ports(40).size(), 40u) << host.output();
  EXPECT_EQ(host.stop(SIGTERM), 0) << host.output();
}

}  // namespace
