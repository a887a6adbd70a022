// SPDX-License-Identifier: MIT
// zelhost as a process, end to end: a test master polls a static station over loopback
// TCP (zelhost as server and as client) and over a pty, runs telecontrols against the simulated
// device, disconnects and reconnects, floods garbage, and two channels are polled side by side.
// Every test ends with SIGTERM and checks the clean exit: code 0 and every driver instance freed
// (under the sanitizer build a leak would make the exit code non-zero).
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "host_process.h"
#include "test_master.h"

namespace {

using kztest::Bytes;
using kztest::frame_of;
using kztest::hex;
using kztest::request;
using kztest::to_hex;
using zhtest::HostProcess;
using zhtest::Master;

// Values chosen so that every reply can be written out byte for byte: telemetry group 3,
// teleindication groups 0 and 1 (one point set), a linked point in group 2, an energy counter in
// group 2, telecontrol 5 (answered with success) and 6 (failure). Nothing moves on its own; the
// device answers at once.
constexpr const char *kPoints = R"(
[task]
name = "e2e"
handle = 7
[task.attributes]
YkLifeCycle = 60
YkRespTimeout = 10

[[yc]]
appno = 0
group = 3
value = 100.7
[[yc]]
appno = 1
group = 3
order = 1
value = -1.2
[[yc]]
appno = 2
group = 3
order = 2
value = 4095.0

[[yx]]
appno = 0
group = 0
count = 8
[[yx]]
appno = 8
group = 1
[[yx]]
appno = 9
group = 1
order = 1
value = true
[[yx]]
appno = 20
group = 2

[[yk]]
appno = 0
group = 0
order = 5
linked_yx = 20
delay_ms = 0
[[yk]]
appno = 1
group = 0
order = 6
delay_ms = 0
answer = "failure"

[[dd]]
appno = 0
group = 2
value = 305419896

[simulation]
yc_period_ms = 0
yx_period_ms = 0
dd_period_ms = 0
)";

constexpr const char *kTcpChannel = R"(
[[channel]]
number = 1
device = 1
transport = "tcp-server"
port = 0
)";

Bytes zeros(size_t n) { return Bytes(n, 0); }

Bytes cat(Bytes a, const Bytes &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class Station : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::path(::testing::TempDir()) /
           ("zelhost-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }

  void TearDown() override {
    if (host_ && host_->started()) {
      EXPECT_EQ(host_->stop(SIGTERM), 0) << host_->output();
      for (int chan : channels_)
        EXPECT_NE(host_->output().find("chan=" + std::to_string(chan) + " driver instance freed"),
                  std::string::npos)
            << host_->output();
    }
    std::filesystem::remove_all(dir_);
  }

  std::string write(const std::string &name, const std::string &text) {
    std::string path = (dir_ / name).string();
    std::ofstream(path) << text;
    return path;
  }

  // Starts zelhost on a station; the ports of its tcp-server channels.
  std::vector<int> start(const std::string &station, std::vector<int> channels, size_t ports) {
    channels_ = std::move(channels);
    host_ = std::make_unique<HostProcess>(std::vector<std::string>{
        ZELHOST_EXE, write("station.toml", station), "--no-monitor", "--status-interval", "0",
        "--monitor-file", (dir_ / "monitor.txt").string()});
    return host_->ports(ports);
  }

  std::unique_ptr<Master> connect(int port) {
    return std::make_unique<Master>(zhtest::connect_loopback(port));
  }

  std::filesystem::path dir_;
  std::unique_ptr<HostProcess> host_;
  std::vector<int> channels_;
};

struct Poll {
  const char *what;
  Bytes req;
  Bytes reply;
};

// Polls of every function code that carries no telecontrol, with the exact reply.
std::vector<Poll> polls() {
  Bytes allyx = cat(hex("C7 00 A3 01 00 00 02"), zeros(192));
  return {
      {"time measurement: empty reply", request(0xA1, 1), hex("EB 90 05 00 A1 01 00 A7 00")},
      {"telemetry group 3", request(0xA2, 1, {3}),
       frame_of(cat(hex("36 00 A2 01 00 03 64 F0 FF FF 0F 00"), zeros(42)))},
      {"telemetry group 200, not configured", request(0xA2, 1, {200}),
       frame_of(cat(hex("36 00 A2 01 00 C8"), zeros(48)))},
      {"all teleindication", request(0xA3, 1), frame_of(allyx)},
      {"0xA4: empty reply", request(0xA4, 1), hex("EB 90 05 00 A4 01 00 AA 00")},
      {"energy group 2, address 0x10", request(0xA5, 0x10, {2}),
       frame_of(cat(hex("46 00 A5 10 00 02 78 56 34 12"), zeros(60)))},
      {"SOE, none waiting", request(0xA6, 1), hex("EB 90 05 00 A6 01 00 AC 00")},
      {"call settings", request(0xA7, 1), hex("EB 90 05 00 A7 01 00 AD 00")},
      {"setting preset", request(0xA8, 1), hex("EB 90 05 00 A8 01 00 AE 00")},
      {"setting preset cancel", request(0xA9, 1), hex("EB 90 05 00 A9 01 00 AF 00")},
      {"set settings", request(0xAA, 1), hex("EB 90 05 00 AA 01 00 B0 00")},
      {"unrecognised 0x42 to address 7", request(0x42, 7), hex("EB 90 05 00 42 07 00 4E 00")},
  };
}

// The telecontrol exchanges: select and execute of 5 switch yx 20, which then shows as a
// changed group and as an SOE record; 6 fails; a cancel without a select is refused.
void run_telecontrols(Master &m) {
  EXPECT_EQ(m.exchange(request(0xAB, 1, {5, 0xCC})), frame_of(hex("08 00 AB 01 00 05 CC 01")));
  // The device answers and records the SOE in the same step: the confirmation says so.
  EXPECT_EQ(m.exchange(request(0xAD, 1, {5})), frame_of(hex("07 00 AD 01 01 05 01")));
  EXPECT_EQ(
      m.exchange(request(0xA2, 1, {3})),
      frame_of(cat(cat(hex("38 00 A2 01 01 03 64 F0 FF FF 0F 00"), zeros(42)), hex("02 01"))));
  std::optional<Bytes> soe = m.exchange(request(0xA6, 1));
  ASSERT_TRUE(soe.has_value());
  ASSERT_EQ(soe->size(), 29u) << to_hex(*soe);
  EXPECT_EQ(Bytes(soe->begin(), soe->begin() + 7), hex("EB 90 19 00 A6 01 00"));
  EXPECT_EQ(Bytes(soe->begin() + 15, soe->begin() + 27), cat(hex("02 00 01"), zeros(9)));

  EXPECT_EQ(m.exchange(request(0xAB, 1, {6, 0x33})), frame_of(hex("08 00 AB 01 00 06 33 01")));
  EXPECT_EQ(m.exchange(request(0xAD, 1, {6})), frame_of(hex("07 00 AD 01 00 06 00")));
  EXPECT_EQ(m.exchange(request(0xAC, 1, {6})), frame_of(hex("07 00 AC 01 00 06 00")));
}

TEST_F(Station, AnswersEveryFunctionCodeByteForByte) {
  std::vector<int> ports = start(std::string(kPoints) + kTcpChannel, {1}, 1);
  ASSERT_EQ(ports.size(), 1u) << host_->output();
  auto m = connect(ports[0]);
  ASSERT_TRUE(m->ok());
  for (const Poll &p : polls()) {
    std::optional<Bytes> got = m->exchange(p.req);
    ASSERT_TRUE(got.has_value()) << p.what;
    EXPECT_EQ(to_hex(*got), to_hex(p.reply)) << p.what;
  }
  // The date is the host's: only the frame around it is fixed.
  std::optional<Bytes> sync = m->exchange(request(0xA0, 1, zeros(6)));
  ASSERT_TRUE(sync.has_value());
  EXPECT_EQ(Bytes(sync->begin(), sync->begin() + 7), hex("EB 90 0B 00 A0 01 00"));
  EXPECT_EQ(sync->size(), 15u);

  run_telecontrols(*m);

  std::ifstream monitor(dir_ / "monitor.txt");
  std::string first;
  std::getline(monitor, first);
  EXPECT_NE(first.find(" chan=1 rx EB 90 04 00 A1 01 A6 00 | 测时"), std::string::npos) << first;
}

TEST_F(Station, SurvivesGarbageDisconnectsAndASecondMaster) {
  std::vector<int> ports = start(std::string(kPoints) + kTcpChannel, {1}, 1);
  ASSERT_EQ(ports.size(), 1u) << host_->output();
  auto m = connect(ports[0]);
  ASSERT_TRUE(m->ok());

  // Garbage without a sync byte, a frame with a wrong checksum, then a good poll.
  Bytes garbage;
  uint32_t x = 12345;
  for (int i = 0; i < 64 * 1024; ++i) {
    x = x * 1103515245u + 12345u;
    uint8_t b = static_cast<uint8_t>(x >> 16);
    garbage.push_back(b == 0xEB ? 0 : b);
  }
  ASSERT_TRUE(m->send(garbage));
  ASSERT_TRUE(m->send(hex("EB 90 04 00 A3 01 00 00")));
  EXPECT_EQ(m->exchange(request(0xA1, 1)), hex("EB 90 05 00 A1 01 00 A7 00"));

  // A second master is refused while the first one stays served.
  Master second(zhtest::connect_loopback(ports[0]));
  EXPECT_TRUE(second.closed_by_peer());
  EXPECT_EQ(m->exchange(request(0xA1, 2)), hex("EB 90 05 00 A1 02 00 A8 00"));

  // Disconnect: reset reason 0; a new connection is answered again.
  m->close();
  EXPECT_NE(host_->wait_for("protocol reset, reason: close."), std::string::npos)
      << host_->output();
  auto again = connect(ports[0]);
  ASSERT_TRUE(again->ok());
  EXPECT_EQ(again->exchange(request(0xA1, 3)), hex("EB 90 05 00 A1 03 00 A9 00"));
}

TEST_F(Station, TwoChannelsAnswerIndependently) {
  std::string second = kTcpChannel;
  second.replace(second.find("number = 1"), 10, "number = 2");
  second.replace(second.find("device = 1"), 10, "device = 2");
  std::vector<int> ports = start(std::string(kPoints) + kTcpChannel + second, {1, 2}, 2);
  ASSERT_EQ(ports.size(), 2u) << host_->output();
  auto one = connect(ports[0]);
  auto two = connect(ports[1]);
  ASSERT_TRUE(one->ok() && two->ok());

  // Half a frame on one channel does not hold up the other.
  Bytes poll = request(0xA1, 1);
  ASSERT_TRUE(one->send(Bytes(poll.begin(), poll.begin() + 4)));
  EXPECT_EQ(two->exchange(request(0xA1, 2)), hex("EB 90 05 00 A1 02 00 A8 00"));
  ASSERT_TRUE(one->send(Bytes(poll.begin() + 4, poll.end())));
  EXPECT_EQ(one->frame(), hex("EB 90 05 00 A1 01 00 A7 00"));

  // Both polled at once; a select on one is no select on the other.
  ASSERT_TRUE(one->send(request(0xAB, 1, {5, 0xCC})));
  ASSERT_TRUE(two->send(request(0xAD, 2, {5})));
  EXPECT_EQ(one->frame(), frame_of(hex("08 00 AB 01 00 05 CC 01")));
  EXPECT_EQ(two->frame(), frame_of(hex("07 00 AD 02 00 05 00")));

  // One master gone: the other channel goes on.
  one->close();
  EXPECT_NE(host_->wait_for("chanNo=1, protocol reset, reason: close."), std::string::npos);
  EXPECT_EQ(two->exchange(request(0xA1, 2)), hex("EB 90 05 00 A1 02 00 A8 00"));
}

TEST_F(Station, ServesASerialLineOnAPty) {
  int master_fd = -1, slave_fd = -1;
  char name[128] = {};
  ASSERT_EQ(openpty(&master_fd, &slave_fd, name, nullptr, nullptr), 0);
  // zelhost must not inherit the test's ends, or closing them would close nothing.
  ::fcntl(master_fd, F_SETFD, FD_CLOEXEC);
  ::fcntl(slave_fd, F_SETFD, FD_CLOEXEC);
  std::string channel = std::string(R"(
[[channel]]
number = 4
device = 4
transport = "serial"
path = ")") + name + R"("
baud = 19200
parity = "even"
)";
  start(std::string(kPoints) + channel, {4}, 0);
  ASSERT_NE(host_->wait_for("chan=4 link open"), std::string::npos) << host_->output();
  Master m(master_fd);
  EXPECT_EQ(m.exchange(request(0xA2, 1, {3})),
            frame_of(cat(hex("36 00 A2 01 00 03 64 F0 FF FF 0F 00"), zeros(42))));
  run_telecontrols(m);

  // The other end goes away: the port closes, reset reason 0.
  m.close();
  EXPECT_NE(host_->wait_for("chanNo=4, protocol reset, reason: close."), std::string::npos)
      << host_->output();
  ::close(slave_fd);
}

TEST_F(Station, ConnectsToItsMasterAndReconnects) {
  int port = 0;
  int listener = zhtest::listen_loopback(port);
  ASSERT_GE(listener, 0);
  start(std::string(kPoints) + "[[channel]]\nnumber = 5\ndevice = 5\ntransport = \"tcp-client\"\n" +
            "port = " + std::to_string(port) + "\nreconnect_min_ms = 10\n",
        {5}, 0);
  size_t seen = 0;
  for (int round = 0; round < 2; ++round) {
    Master m(zhtest::accept_within(listener));
    ASSERT_TRUE(m.ok()) << host_->output();
    EXPECT_EQ(m.exchange(request(0xA1, 1)), hex("EB 90 05 00 A1 01 00 A7 00"));
    m.close();
    seen = host_->wait_for("chanNo=5, protocol reset, reason: close.", seen);
    ASSERT_NE(seen, std::string::npos) << host_->output();
  }
  ::close(listener);
}

// What a person reads of a start with the example beside the program: the paths as the
// folders they are, and a status line that counts from the first frame, not before it.
TEST(StationFile, StartAndStatusLinesReadAsAPersonWouldWrite) {
  HostProcess host({ZELHOST_EXE, "--port", "0", "--no-monitor", "--status-interval", "1"});
  ASSERT_TRUE(host.started());
  const std::vector<int> ports = host.ports(1);
  ASSERT_EQ(ports.size(), 1u) << host.output();
  size_t at = host.wait_for("status: link down, comm none, no frame yet, frames in 0 out 0");
  ASSERT_NE(at, std::string::npos) << host.output();
  EXPECT_NE(host.output().find(" driver /"), std::string::npos) << host.output();
  EXPECT_NE(host.output().find("/examples/station.toml serving "), std::string::npos);
  EXPECT_EQ(host.output().find("/../"), std::string::npos) << host.output();

  Master m(zhtest::connect_loopback(ports[0]));
  EXPECT_EQ(m.exchange(request(0xA1, 1)), hex("EB 90 05 00 A1 01 00 A7 00"));
  at = host.wait_for(", comm ok, last activity ", at);
  EXPECT_NE(at, std::string::npos) << host.output();
  EXPECT_EQ(host.stop(SIGTERM), 0) << host.output();
}

TEST(StationFile, ABrokenFileStopsZelhostBeforeAnythingStarts) {
  std::string path =
      ::testing::TempDir() + "zelhost-broken-" + std::to_string(::getpid()) + ".toml";
  std::ofstream(path) << "[task]\nname = \"t\"\nhandle = -1\n";
  HostProcess host({ZELHOST_EXE, path});
  EXPECT_EQ(host.stop(0), 2);
  EXPECT_NE(host.output().find(path + ":3:10: task.handle: expected an integer from 0 to "
                                      "4294967295, got -1"),
            std::string::npos)
      << host.output();
  std::remove(path.c_str());
}

// A driver that cannot be loaded is a failed start-up (1), whether the file is only
// checked or served.
TEST(StationFile, AnUnloadableDriverFailsTheStartUpCheckedOrServed) {
  std::string path =
      ::testing::TempDir() + "zelhost-nodriver-" + std::to_string(::getpid()) + ".toml";
  std::ofstream(path) << "[task]\nname = \"t\"\nhandle = 1\n[[channel]]\nnumber = 1\n"
                         "device = 1\ndriver = \"/nonexistent/libkz_s.so\"\n"
                         "transport = \"tcp-server\"\nport = 0\n";
  for (bool check : {true, false}) {
    std::vector<std::string> args{ZELHOST_EXE, path};
    if (check) args.push_back("--check");
    HostProcess host(args);
    EXPECT_EQ(host.stop(0), 1) << "--check: " << check << "\n" << host.output();
    EXPECT_NE(host.output().find("cannot load the driver /nonexistent/libkz_s.so"),
              std::string::npos)
        << host.output();
  }
  std::remove(path.c_str());
}

// The station's clock in UTC or in the local zone (TZ), from the station file or the
// command line, as the time synchronisation reply shows it: under a zone eight hours
// ahead of UTC, the reply's hour is the UTC hour or that plus eight.
TEST_F(Station, ItsClockIsUtcOrLocalAsTheFileOrTheOptionSays) {
  const std::string station = std::string(kPoints) + kTcpChannel;
  const struct {
    const char *file_key;  // top-level line of the station file, or empty
    const char *option;    // --station-clock, or empty
    int offset_h;
  } cases[] = {{"", "", 0},
               {"station_clock = \"local\"\n", "", 8},
               {"station_clock = \"local\"\n", "utc", 0},
               {"", "local", 8}};
  const char *saved = std::getenv("TZ");
  std::string saved_tz = saved ? saved : "";
  ::setenv("TZ", "CST-8", 1);  // a POSIX zone: no zone files needed
  for (const auto &c : cases) {
    std::vector<std::string> args{ZELHOST_EXE, write("clock.toml", c.file_key + station),
                                  "--no-monitor", "--status-interval", "0"};
    if (*c.option) args.insert(args.end(), {"--station-clock", c.option});
    HostProcess host(args);
    std::vector<int> ports = host.ports(1);
    ASSERT_EQ(ports.size(), 1u) << host.output();
    Master m(zhtest::connect_loopback(ports[0]));
    auto utc_hour = [] {
      time_t now = time(nullptr);
      std::tm tm{};
      gmtime_r(&now, &tm);
      return tm.tm_hour;
    };
    int before = utc_hour();
    std::optional<Bytes> reply = m.exchange(request(0xA0, 1, zeros(6)));
    int after = utc_hour();
    ASSERT_TRUE(reply.has_value() && reply->size() == 15u) << host.output();
    int hour = (*reply)[10];
    EXPECT_TRUE(hour == (before + c.offset_h) % 24 || hour == (after + c.offset_h) % 24)
        << c.file_key << c.option << ": hour " << hour << ", UTC " << before;
    EXPECT_NE(host.output().find(c.offset_h ? "station clock local time, UTC+08:00"
                                            : "station clock UTC"),
              std::string::npos)
        << host.output();
    EXPECT_EQ(host.stop(SIGTERM), 0);
  }
  if (saved)
    ::setenv("TZ", saved_tz.c_str(), 1);
  else
    ::unsetenv("TZ");
}

// --english adds the English of a driver's text after it; without it the log has the
// driver's texts alone.
TEST_F(Station, EnglishFollowsTheDriversTextsWhenAsked) {
  const std::string path = write("english.toml", std::string(kPoints) + kTcpChannel);
  for (bool english : {false, true}) {
    std::vector<std::string> args{ZELHOST_EXE, path, "--no-monitor", "--log-level", "debug"};
    if (english) args.push_back("--english");
    HostProcess host(args);
    ASSERT_NE(host.wait_for("listening on"), std::string::npos) << host.output();
    EXPECT_EQ(host.output().find("(e2e, channel 1: parameter of device 1: telecontrol life cycle "
                                 "= 60 s)") != std::string::npos,
              english)
        << host.output();
    EXPECT_EQ(host.stop(SIGTERM), 0);
  }
}

// Every usage error ends zelhost with 2 before it starts, as the manual says; the
// options parser's own codes never reach the shell.
TEST(StationFile, EveryUsageErrorExitsWithTwo) {
  const std::vector<std::vector<std::string>> cases = {
      {"--bogus"},          {"--port", "abc"},          {"--threads", "0"}, {"--log-level", "loud"},
      {"a.toml", "b.toml"}, {"--status-interval", "-1"}};
  for (const auto &args : cases) {
    std::vector<std::string> argv{ZELHOST_EXE};
    argv.insert(argv.end(), args.begin(), args.end());
    HostProcess host(argv);
    EXPECT_EQ(host.stop(0), 2) << args[0] << " " << (args.size() > 1 ? args[1] : "") << "\n"
                               << host.output();
  }
}

// What serving refuses before it answers, --check refuses too, with the same message and
// exit status 1. Each case writes what it needs into the folder and gives zelhost's
// arguments (the station file first) and the message's telling part.
struct Refusal {
  const char *what;
  std::vector<std::string> (*make)(const std::filesystem::path &dir, int busy_port);
  const char *said;
};
void PrintTo(const Refusal &r, std::ostream *os) { *os << r.what; }

constexpr const char *kCheckTask = "[task]\nname = \"t\"\nhandle = 1\n";
constexpr const char *kCheckSource =
    "[[source]]\nname = \"dev\"\nkind = \"modbus-tcp\"\nport = 1\n";

std::string channel_on(int port, int count = 1) {
  return "[[channel]]\nnumber = 1\ndevice = 1\ntransport = \"tcp-server\"\nport = " +
         std::to_string(port) + "\ncount = " + std::to_string(count) + "\n";
}

std::string written(const std::filesystem::path &dir, const std::string &text) {
  std::string path = (dir / "station.toml").string();
  std::ofstream(path) << text;
  return path;
}

class CheckedAsServed : public ::testing::TestWithParam<Refusal> {};

// The "zelhost: ..." line of standard error.
std::string refusal_line(const std::string &out) {
  size_t at = out.find("zelhost: ");
  return at == std::string::npos ? "" : out.substr(at, out.find('\n', at) - at);
}

TEST_P(CheckedAsServed, FailsWithTheMessageOfServing) {
  namespace fs = std::filesystem;
  std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
  std::replace(name.begin(), name.end(), '/', '-');
  const fs::path dir =
      fs::path(::testing::TempDir()) / ("zelhost-" + name + "-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  int busy_port = 0;
  int busy = zhtest::listen_loopback(busy_port);
  ASSERT_GE(busy, 0);
  std::vector<std::string> args = GetParam().make(dir, busy_port);
  const bool limited = args.front() == "/usr/bin/prlimit";
  if (limited && ::access("/usr/bin/prlimit", X_OK) != 0)
    GTEST_SKIP() << "prlimit is not installed";
  args.insert(args.begin() + (limited ? 2 : 0), ZELHOST_EXE);
  args.push_back("--no-monitor");
  std::string served;
  for (bool check : {false, true}) {
    if (check) args.push_back("--check");
    HostProcess host(args);
    EXPECT_EQ(host.stop(0), 1) << "--check: " << check << "\n" << host.output();
    std::string line = refusal_line(host.output());
    EXPECT_NE(line.find(GetParam().said), std::string::npos) << host.output();
    if (check) {
      EXPECT_EQ(line, served);
    }
    served = line;
  }
  ::close(busy);
  fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(
    StationFile, CheckedAsServed,
    ::testing::Values(Refusal{"a port another program holds",
                              [](const std::filesystem::path &dir, int busy) {
                                return std::vector<std::string>{
                                    written(dir, kCheckTask + channel_on(busy))};
                              },
                              "Address already in use"},
                      Refusal{"a log file that cannot be written",
                              [](const std::filesystem::path &dir, int) {
                                return std::vector<std::string>{
                                    written(dir, kCheckTask + channel_on(0)), "--log-file",
                                    (dir / "none" / "log").string()};
                              },
                              "/none/log: cannot open for writing: No such file or directory"},
                      Refusal{"an event store that is no database",
                              [](const std::filesystem::path &dir, int) {
                                std::ofstream(dir / "events.db") << "not a database\n";
                                return std::vector<std::string>{written(
                                    dir, kCheckTask + std::string(kCheckSource) + channel_on(0) +
                                             "[event_store]\npath = \"events.db\"\n")};
                              },
                              "events.db: damaged or not a database"},
                      Refusal{"an event store in a folder that is not there",
                              [](const std::filesystem::path &dir, int) {
                                return std::vector<std::string>{written(
                                    dir, kCheckTask + std::string(kCheckSource) + channel_on(0) +
                                             "[event_store]\npath = \"none/events.db\"\n")};
                              },
                              "none/events.db: unable to open database file"},
                      Refusal{"more file descriptors than allowed",
                              [](const std::filesystem::path &dir, int) {
                                return std::vector<std::string>{
                                    "/usr/bin/prlimit", "--nofile=60:60",
                                    written(dir, kCheckTask + channel_on(0, 20)), "--threads", "1"};
                              },
                              "the station needs 70 file descriptors"}));

// SIGTERM at moments of start-up: right as main begins (the signals blocked, nothing
// read yet), between the channels of a station with many, right after "serving". Each
// time zelhost stops cleanly (0) and its log file is complete, down to "stopped".
struct StopCase {
  const char *what;
  const char *after;  // output to wait for before the signal; null: the blocked signal
};
void PrintTo(const StopCase &c, std::ostream *os) { *os << c.what; }

class StopDuringStartUp : public ::testing::TestWithParam<StopCase> {};

// Whether the process blocks SIGTERM already (its SigBlk mask in /proc).
bool blocks_sigterm(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("SigBlk:", 0) == 0)
      return (std::stoull(line.substr(7), nullptr, 16) >> (SIGTERM - 1)) & 1;
  return false;
}

TEST_P(StopDuringStartUp, EndsCleanlyWithItsOutputsComplete) {
  const StopCase &c = GetParam();
  const std::string base =
      ::testing::TempDir() + "zelhost-stop-" + std::to_string(::getpid()) + "-" + c.what;
  std::ofstream(base + ".toml") << "[task]\nname = \"t\"\nhandle = 1\n[[yc]]\nappno = 0\n"
                                   "group = 0\n[[channel]]\nnumber = 1\ndevice = 1\n"
                                   "transport = \"tcp-server\"\nport = 0\ncount = 100\n";
  HostProcess host(
      {ZELHOST_EXE, base + ".toml", "--no-monitor", "--threads", "2", "--log-file", base + ".log"});
  ASSERT_TRUE(host.started());
  if (c.after) {
    ASSERT_NE(host.wait_for(c.after), std::string::npos) << host.output();
  } else {
    for (int i = 0; i < 10000 && !blocks_sigterm(host.pid()); ++i) ::usleep(100);
    ASSERT_TRUE(blocks_sigterm(host.pid()));
  }
  EXPECT_EQ(host.stop(SIGTERM), 0) << host.output();
  std::ifstream log(base + ".log");
  std::string last;
  for (std::string line; std::getline(log, line);) last = line;
  EXPECT_NE(last.find("stopped"), std::string::npos) << "log ends with: " << last;
  std::remove((base + ".toml").c_str());
  std::remove((base + ".log").c_str());
}

INSTANTIATE_TEST_SUITE_P(Signals, StopDuringStartUp,
                         ::testing::Values(StopCase{"main", nullptr},
                                           StopCase{"channels", "listening on "},
                                           StopCase{"serving", "serving 100 channel(s)"}),
                         [](const auto &param) { return std::string(param.param.what); });

}  // namespace
