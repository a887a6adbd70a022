// SPDX-License-Identifier: MIT
// zelhost under systemd, with a notify socket of the test's own in its place: READY=1
// once the channel listens, WATCHDOG=1 again and again while the workers run, STOPPING=1
// at the stop; for a socket path and for an abstract name alike.
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>

#include "host_process.h"
#include "test_master.h"
#include "test_support/timeouts.h"

namespace {

// A datagram socket bound to `name` ('@' first: an abstract name).
class NotifySocket {
 public:
  explicit NotifySocket(const std::string &name) : name_(name) {
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::string bytes = name;
    if (bytes[0] == '@') bytes[0] = '\0';
    std::memcpy(a.sun_path, bytes.data(), bytes.size());
    socklen_t len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + bytes.size());
    if (::bind(fd_, reinterpret_cast<sockaddr *>(&a), len) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~NotifySocket() {
    if (fd_ >= 0) ::close(fd_);
    if (name_[0] == '/') ::unlink(name_.c_str());
  }
  bool ok() const { return fd_ >= 0; }
  // The next datagram within the time, or empty.
  std::string next(int timeout_ms = 10000) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, kztest::scaled(timeout_ms)) <= 0) return {};
    char buf[512];
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
  }

 private:
  std::string name_;
  int fd_ = -1;
};

class Notify : public ::testing::TestWithParam<bool> {};

TEST_P(Notify, ReadyOnceListeningWatchdogFromTheWorkersStoppingAtTheEnd) {
  std::string id = std::to_string(::getpid()) + (GetParam() ? "-abstract" : "-path");
  std::filesystem::path dir =
      std::filesystem::path(::testing::TempDir()) / ("zelhost-notify-" + id);
  std::filesystem::create_directories(dir);
  std::string name = GetParam() ? "@zelhost-notify-" + id : (dir / "notify.sock").string();
  NotifySocket sock(name);
  ASSERT_TRUE(sock.ok());
  std::string station = (dir / "station.toml").string();
  std::ofstream(station)
      << "[task]\nname = \"n\"\nhandle = 1\n[[yc]]\nappno = 0\ngroup = 0\n"
         "[[channel]]\nnumber = 1\ndevice = 1\ntransport = \"tcp-server\"\nport = 0\n";
  ::setenv("NOTIFY_SOCKET", name.c_str(), 1);
  ::setenv("WATCHDOG_USEC", "200000", 1);
  zhtest::HostProcess host(
      {ZELHOST_EXE, station, "--no-monitor", "--status-interval", "0", "--threads", "2"});
  ::unsetenv("NOTIFY_SOCKET");
  ::unsetenv("WATCHDOG_USEC");

  std::string ready = sock.next();
  EXPECT_EQ(ready.rfind("READY=1\nSTATUS=serving 1 channel(s) of 1 outstation(s)", 0), 0u) << ready;
  // Ready means listening: the channel takes a master at once.
  std::vector<int> ports = host.ports(1, 1000);
  ASSERT_EQ(ports.size(), 1u) << host.output();
  zhtest::Master m(zhtest::connect_loopback(ports[0]));
  EXPECT_TRUE(m.exchange(kztest::request(0xA1, 1)));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(sock.next(), "WATCHDOG=1");

  EXPECT_EQ(host.stop(SIGTERM), 0) << host.output();
  std::string last;
  for (std::string d = sock.next(1000); !d.empty(); d = sock.next(1000)) last = d;
  EXPECT_EQ(last, "STOPPING=1");
  std::filesystem::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Socket, Notify, ::testing::Bool(),
                         [](const auto &p) { return p.param ? "Abstract" : "Path"; });

}  // namespace
