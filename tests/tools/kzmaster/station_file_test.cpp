// SPDX-License-Identifier: MIT
// One station file with copies of an outstation and runs of channels and points, read by
// the host and by the master tool: zelhost listens on exactly the channels that
// `kzmaster load --station` connects to, and `kzmaster check --station` judges the
// points the host serves.
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "check/station_model.h"
#include "load/targets.h"
#include "station/station.h"
#include "support/process.h"
#include "test_support/loopback.h"

namespace kzm::test {
namespace {

std::string station_text(int port) {
  return "[task]\nname = \"a\"\nhandle = 1\n"
         "[[yx]]\nappno = 0\ngroup = 2\ncount = 20\nper_group = 8\n"
         "[[yc]]\nappno = 5\ngroup = 1\ncount = 3\norder = 4\n"
         "[[channel]]\nnumber = 1\ndevice = 1\ntransport = \"tcp-server\"\ncount = 2\nport = " +
         std::to_string(port) +
         "\n"
         "[[outstation]]\ncount = 3\n[outstation.task]\nname = \"b\"\nhandle = 2\n"
         "[[outstation.yc]]\nappno = 0\ngroup = 0\n"
         "[[outstation.channel]]\nnumber = 10\ndevice = 10\ntransport = \"tcp-server\"\n"
         "count = 2\nport = " +
         std::to_string(port + 2) + "\n";
}

// The first of `n` consecutive ports that are free, for zelhost --check, which listens on
// every channel's port as serving does. They lie below the range the system picks ports
// from for a bind to port 0, so no test beside this one that asks for a free port can be
// given one of them in the moment between this look and zelhost's.
int free_ports(int n) {
  int ephemeral = 32768;
  std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> ephemeral;
  const int start = 10000 + static_cast<int>(::getpid() % 512) * n;
  for (int port = start; port + n <= ephemeral; port += n) {
    std::vector<int> held;
    for (int i = 0; i < n; ++i) {
      int at = port + i;
      held.push_back(kztest::bind_loopback(at));
    }
    bool all = std::find(held.begin(), held.end(), -1) == held.end();
    for (int fd : held)
      if (fd >= 0) ::close(fd);
    if (all) return port;
  }
  return 0;
}

TEST(StationFile, HostCheckAndLoadExpandCopiesAndRunsAlike) {
  const int port = free_ports(8);
  ASSERT_NE(port, 0);
  const std::string path = (std::filesystem::path(::testing::TempDir()) /
                            ("kzmaster-expansion-" + std::to_string(::getpid()) + ".toml"))
                               .string();
  std::ofstream(path) << station_text(port);

  std::string error;
  const auto targets = load::targets_from_station(path, error);
  ASSERT_TRUE(targets) << error;
  // A run of 2, then 3 copies of a run of 2: each copy counts up by its run.
  ASSERT_EQ(targets->size(), 8u);
  for (size_t i = 0; i < targets->size(); ++i)
    EXPECT_EQ((*targets)[i].port, port + static_cast<int>(i)) << i;
  const RunResult host = run(ZELHOST_PATH, {path, "--check"});
  EXPECT_EQ(host.status, 0) << host.err;
  EXPECT_NE(host.out.find("station a and 3 more, 8 channel(s)"), std::string::npos) << host.out;

  const auto model = check::read_station_model(path, error);
  ASSERT_TRUE(model) << error;
  const zelhost::StationResult served = zelhost::read_station_file(path);
  ASSERT_TRUE(served.station) << served.error;
  const auto& yx = zelhost::points(*served.station, standin::Family::yx);
  ASSERT_EQ(model->yx.size(), yx.size());
  for (size_t i = 0; i < yx.size(); ++i)
    EXPECT_EQ((std::tuple{model->yx[i].appno, model->yx[i].group, model->yx[i].order}),
              (std::tuple{yx[i].appno, yx[i].group, yx[i].order}));
  EXPECT_EQ(model->yx.back().group, 4);  // 20 points, 8 to a group from group 2
  EXPECT_EQ(model->yc.size(), 3u);
  EXPECT_EQ(model->yc[2].order, 6);
  std::filesystem::remove(path);
}

}  // namespace
}  // namespace kzm::test
