// SPDX-License-Identifier: MIT
// zelhost as a process under attack, each test an attack as a peer, a reader of its output
// or a writer of its files would make it: a master that never reads, one that leaves half a
// frame or a selection behind, one that half-closes, one from an address not allowed, a
// master that accepts and closes at once, a flood of bad frames, floods of log lines that
// differ, closed output pipes, output paths that name precious files, and station files
// that are no files. Every test that starts
// zelhost to serve ends with SIGTERM and checks the clean exit.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include "host_process.h"
#include "test_master.h"
#include "test_support/timeouts.h"

namespace {

namespace fs = std::filesystem;
using kztest::Bytes;
using kztest::frame_of;
using kztest::hex;
using kztest::request;
using zhtest::HostProcess;
using zhtest::Master;
using Clock = std::chrono::steady_clock;

// One telemetry group, telecontrol 5 switching yx 0; the device answers at once.
constexpr const char *kStation = R"(
[task]
name = "hostile"
handle = 1
[task.attributes]
YkLifeCycle = 60
YkRespTimeout = 10
[[yc]]
appno = 0
group = 0
[[yx]]
appno = 0
group = 0
[[yk]]
appno = 0
group = 0
order = 5
linked_yx = 0
delay_ms = 0
[simulation]
yc_period_ms = 0
yx_period_ms = 0
dd_period_ms = 0
)";

constexpr const char *kEmptyReply = "EB 90 05 00 A1 01 00 A7 00";

std::string tcp_channel(const std::string &keys) {
  return "[[channel]]\nnumber = 1\ndevice = 1\ntransport = \"tcp-server\"\nport = 0\n" + keys;
}

size_t count(const std::string &text, const std::string &needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

std::string read_file(const fs::path &p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class Hostile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::path(::testing::TempDir()) /
           ("zelhost-hostile-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }

  void TearDown() override {
    if (host_ && host_->started()) {
      EXPECT_EQ(host_->stop(SIGTERM), 0) << host_->output();
    }
    fs::remove_all(dir_);
  }

  std::string write(const std::string &name, const std::string &text) {
    std::string path = (dir_ / name).string();
    std::ofstream(path) << text;
    return path;
  }

  std::vector<std::string> args(const std::string &channel, std::vector<std::string> extra) {
    std::vector<std::string> a{ZELHOST_EXE, write("station.toml", kStation + channel),
                               "--status-interval", "0"};
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
  }

  // zelhost serving one tcp-server channel; its port, or 0.
  int serve(const std::string &keys = {}, std::vector<std::string> extra = {"--no-monitor"}) {
    host_ = std::make_unique<HostProcess>(args(tcp_channel(keys), extra));
    std::vector<int> ports = host_->ports(1);
    return ports.empty() ? 0 : ports[0];
  }

  // zelhost run to its end, as for a start-up that must fail: the exit status.
  int run(const std::string &channel, std::vector<std::string> extra) {
    host_ = std::make_unique<HostProcess>(args(channel, extra));
    return host_->stop(0);
  }

  fs::path dir_;
  std::unique_ptr<HostProcess> host_;
};

long resident_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;  // the sanitizer's own memory grows with what is touched
#else
constexpr bool kSanitized = false;
#endif

// The master sends all-teleindication polls as fast as the line takes them and reads no
// reply. zelhost stops reading once a few replies wait, drops the master after the write
// time-out, and its memory stays where it was.
TEST_F(Hostile, AMasterThatNeverReadsIsHeldThenDropped) {
  int port = serve("write_timeout_ms = 1000\n");
  ASSERT_NE(port, 0) << host_->output();
  Master m(zhtest::connect_loopback(port));
  ASSERT_TRUE(m.ok());
  ASSERT_EQ(m.exchange(request(0xA1, 1)), hex(kEmptyReply));
  const long before = resident_kib(host_->pid());

  Bytes polls;
  for (int i = 0; i < 8192; ++i) {
    Bytes p = request(0xA3, 1);
    polls.insert(polls.end(), p.begin(), p.end());
  }
  ::fcntl(m.fd(), F_SETFL, O_NONBLOCK);
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  size_t sent = 0;
  while (std::chrono::steady_clock::now() < until) {
    ssize_t n = ::send(m.fd(), polls.data(), polls.size(), MSG_NOSIGNAL);
    if (n > 0) sent += static_cast<size_t>(n);
    if (n < 0 && errno != EAGAIN) break;  // dropped
    if (n < 0) {
      pollfd p{m.fd(), POLLOUT, 0};
      ::poll(&p, 1, 50);
    }
  }
  const long after = resident_kib(host_->pid());
  EXPECT_NE(host_->wait_for("replies not read by the peer for 1000 ms"), std::string::npos)
      << host_->output();
  if (!kSanitized) {
    EXPECT_LT(after - before, 8 * 1024) << "KiB; " << sent << " bytes sent";
  }

  Master next(zhtest::connect_loopback(port));
  EXPECT_EQ(next.exchange(request(0xA1, 1)), hex(kEmptyReply));
}

// Half a frame and a selection, left by a master that went: the next one finds neither.
TEST_F(Hostile, ANewMasterStartsOnACleanLine) {
  int port = serve();
  ASSERT_NE(port, 0) << host_->output();
  auto first = std::make_unique<Master>(zhtest::connect_loopback(port));
  EXPECT_EQ(first->exchange(request(0xAB, 1, {5, 0xCC})), frame_of(hex("08 00 AB 01 00 05 CC 01")));
  ASSERT_TRUE(first->send(hex("EB 90 FC 03")));  // the start of a 1024-byte frame
  first.reset();
  ASSERT_NE(host_->wait_for("reason: close."), std::string::npos) << host_->output();

  Master next(zhtest::connect_loopback(port));
  EXPECT_EQ(next.exchange(request(0xA1, 1)), hex(kEmptyReply)) << host_->output();
  EXPECT_EQ(next.exchange(request(0xAD, 1, {5})), frame_of(hex("07 00 AD 01 00 05 00")));
}

// Polls, then the end of the master's sending side: every poll is answered, then the close.
TEST_F(Hostile, AHalfClosedMasterGetsEveryAnswer) {
  int port = serve();
  ASSERT_NE(port, 0) << host_->output();
  Master m(zhtest::connect_loopback(port));
  Bytes polls;
  for (int i = 0; i < 200; ++i) {
    Bytes p = request(0xA3, 1);
    polls.insert(polls.end(), p.begin(), p.end());
  }
  ASSERT_TRUE(m.send(polls));
  ::shutdown(m.fd(), SHUT_WR);
  int answers = 0;
  while (m.frame()) ++answers;
  EXPECT_EQ(answers, 200) << host_->output();
}

TEST_F(Hostile, OnlyAllowedMastersGetIn) {
  int port = serve("allow = [\"127.0.0.2\"]\n");
  ASSERT_NE(port, 0) << host_->output();
  Master stranger(zhtest::connect_loopback(port, "127.0.0.1"));
  EXPECT_TRUE(stranger.closed_by_peer());
  EXPECT_NE(host_->wait_for("refused a master from 127.0.0.1:"), std::string::npos);
  EXPECT_NE(host_->output().find("not in the channel's allow list"), std::string::npos);

  Master allowed(zhtest::connect_loopback(port, "127.0.0.2"));
  EXPECT_EQ(allowed.exchange(request(0xA1, 1)), hex(kEmptyReply)) << host_->output();
}

// Listening beyond this machine without an allow list warns; with a list it does not.
TEST_F(Hostile, ListeningToEveryHostWithoutAnAllowListWarns) {
  const std::string warning =
      "without an allow list: any host that reaches this machine can operate telecontrol";
  for (const char *keys :
       {"address = \"0.0.0.0\"\n", "address = \"0.0.0.0\"\nallow = [\"127.0.0.1\"]\n"}) {
    host_ = std::make_unique<HostProcess>(args(tcp_channel(keys), {"--no-monitor"}));
    ASSERT_NE(host_->wait_for("serving 1 channel(s)"), std::string::npos) << host_->output();
    EXPECT_EQ(host_->output().find(warning) != std::string::npos,
              std::string(keys).find("allow") == std::string::npos)
        << host_->output();
    EXPECT_EQ(host_->stop(SIGTERM), 0);
  }
}

// An IPv6 address is written in brackets, so that its port can be told from it.
TEST_F(Hostile, Ipv6AddressesAreWrittenInBrackets) {
  int probe = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in6 sa{};
  sa.sin6_family = AF_INET6;
  sa.sin6_addr = in6addr_loopback;
  const bool v6 = probe >= 0 && ::bind(probe, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0;
  if (probe >= 0) ::close(probe);
  if (!v6) GTEST_SKIP() << "no IPv6 loopback on this machine";
  host_ = std::make_unique<HostProcess>(args(tcp_channel("address = \"::1\"\n"), {"--no-monitor"}));
  EXPECT_NE(host_->wait_for("\nlistening on [::1]:"), std::string::npos) << host_->output();
  EXPECT_NE(host_->wait_for("serving 1 channel(s)"), std::string::npos) << host_->output();
}

// 64 KiB of EB 90 00 00: 16384 checksum errors, written as a few lines and their counts.
TEST_F(Hostile, AFloodOfBadFramesIsFolded) {
  int port = serve();
  ASSERT_NE(port, 0) << host_->output();
  Master m(zhtest::connect_loopback(port));
  Bytes flood;
  for (int i = 0; i < 16384; ++i) flood.insert(flood.end(), {0xEB, 0x90, 0x00, 0x00});
  ASSERT_TRUE(m.send(flood));
  EXPECT_EQ(m.exchange(request(0xA1, 1)), hex(kEmptyReply));

  const std::regex repeated("the last line repeated ([0-9]+) time");
  size_t lines = 0, folded = 0;
  for (int wait = 0; wait < 50 && lines + folded < 16384; ++wait) {
    host_->wait_for("\n", host_->output().size(), 100);
    const std::string &out = host_->output();
    lines = count(out, "k_s 校验错误");
    folded = 0;
    for (std::sregex_iterator it(out.begin(), out.end(), repeated), end; it != end; ++it)
      folded += std::stoul((*it)[1]);
  }
  EXPECT_EQ(lines + folded, 16384u) << host_->output();
  EXPECT_LT(lines + count(host_->output(), "the last line repeated"), 40u) << host_->output();
}

// A master that accepts and closes at once: the waits double, no reconnect storm.
TEST_F(Hostile, AClosingMasterGetsTheBackOff) {
  int port = 0;
  int listener = zhtest::listen_loopback(port);
  ASSERT_GE(listener, 0);
  host_ = std::make_unique<HostProcess>(
      args("[[channel]]\nnumber = 1\ndevice = 1\ntransport = \"tcp-client\"\nport = " +
               std::to_string(port) + "\nreconnect_min_ms = 10\nreconnect_max_ms = 200\n",
           {"--no-monitor"}));
  int connections = 0;
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (std::chrono::steady_clock::now() < until) {
    int fd = zhtest::accept_within(listener, 100);
    if (fd < 0) continue;
    ::close(fd);
    ++connections;
  }
  ::close(listener);
  // 10, 20, 40, 80, 160, then 200 ms: about 14 in two seconds; without the doubling, 200.
  EXPECT_GE(connections, 3);
  EXPECT_LE(connections, 20);
}

// --- outputs -------------------------------------------------------------------------

// A reader closes its end: the first failed write ends that output with one line on
// standard error; zelhost answers on.
TEST_F(Hostile, AClosedStandardOutputEndsOnlyThatOutput) {
  host_ = std::make_unique<HostProcess>(args(tcp_channel(""), {}), true);
  std::string out;
  char buf[4096];
  for (int i = 0; i < 100 && out.find("listening on 127.0.0.1:") == std::string::npos; ++i) {
    pollfd p{host_->stdout_fd(), POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    ssize_t n = ::read(host_->stdout_fd(), buf, sizeof buf);
    if (n > 0) out.append(buf, static_cast<size_t>(n));
  }
  std::smatch m;
  ASSERT_TRUE(std::regex_search(out, m, std::regex("(?:^|\n)listening on 127.0.0.1:([0-9]+)\n")))
      << out;
  ::close(host_->stdout_fd());
  host_->stdout_fd() = -1;

  Master master(zhtest::connect_loopback(std::stoi(m[1])));
  EXPECT_EQ(master.exchange(request(0xA1, 1)), hex(kEmptyReply));
  EXPECT_NE(host_->wait_for("zelhost: standard output: write failed: Broken pipe"),
            std::string::npos);
  EXPECT_EQ(master.exchange(request(0xA1, 2)), hex("EB 90 05 00 A1 02 00 A8 00"));
  EXPECT_EQ(count(host_->output(), "write failed"), 1u) << host_->output();
}

TEST_F(Hostile, AClosedMonitorPipeEndsOnlyThatOutput) {
  const std::string fifo = (dir_ / "monitor.fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  int port = serve({}, {"--no-monitor", "--monitor-file", fifo});
  ASSERT_NE(port, 0) << host_->output();
  ASSERT_NE(host_->wait_for("serving 1 channel(s)"), std::string::npos);  // files open
  ::close(reader);

  Master master(zhtest::connect_loopback(port));
  EXPECT_EQ(master.exchange(request(0xA1, 1)), hex(kEmptyReply));
  EXPECT_NE(host_->wait_for("zelhost: --monitor-file " + fifo + ": write failed: Broken pipe"),
            std::string::npos)
      << host_->output();
  EXPECT_EQ(master.exchange(request(0xA1, 2)), hex("EB 90 05 00 A1 02 00 A8 00"));
}

// Output paths that would destroy a file: refused before anything starts, the file intact.
struct Refusal {
  const char *what;
  // Lays out the files in the folder; the options naming the outputs; sets `kept` to the
  // file that must stay as it is and `said` to what zelhost must say.
  std::vector<std::string> (*prepare)(const fs::path &dir, fs::path &kept, std::string &said);
};
void PrintTo(const Refusal &r, std::ostream *os) { *os << r.what; }

class HostileOutput : public Hostile, public ::testing::WithParamInterface<Refusal> {};

TEST_P(HostileOutput, IsRefusedAndTheFileKept) {
  fs::copy_file(fs::path(ZELHOST_EXE).parent_path() / "../driver/libkz_s.so", dir_ / "libkz_s.so");
  const std::string channel =
      tcp_channel("driver = \"libkz_s.so\"\n") + "[event_store]\npath = \"events.db\"\n";
  write("station.toml", kStation + channel);  // so that the station file exists to be named
  fs::path kept;
  std::string said;
  std::vector<std::string> options = GetParam().prepare(dir_, kept, said);
  const bool there = fs::exists(kept);
  const std::string before = read_file(kept);
  options.insert(options.begin(), "--no-monitor");
  EXPECT_EQ(run(channel, options), 2) << host_->output();
  EXPECT_NE(host_->output().find(said), std::string::npos) << host_->output();
  EXPECT_EQ(fs::exists(kept), there);
  EXPECT_EQ(read_file(kept), before);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, HostileOutput,
    ::testing::Values(
        Refusal{"the station file as monitor file",
                [](const fs::path &dir, fs::path &kept, std::string &said) {
                  kept = dir / "station.toml";
                  said = "--monitor-file " + kept.string() + ": the same file as " + kept.string();
                  return std::vector<std::string>{"--monitor-file", kept.string()};
                }},
        Refusal{"a log file that is a link to a file",
                [](const fs::path &dir, fs::path &kept, std::string &said) {
                  kept = dir / "precious.txt";
                  std::ofstream(kept) << "keep me\n";
                  fs::create_symlink(kept, dir / "log.txt");
                  said = "a symbolic link to a file; refused";
                  return std::vector<std::string>{"--log-file", (dir / "log.txt").string()};
                }},
        Refusal{"a link to nothing, where a file would be made",
                [](const fs::path &dir, fs::path &kept, std::string &said) {
                  kept = dir / "station.toml";
                  fs::create_symlink(dir / "elsewhere.txt", dir / "log.txt");
                  said = "a symbolic link to a file; refused";
                  return std::vector<std::string>{"--raw-gbk-file", (dir / "log.txt").string()};
                }},
        Refusal{"the driver as capture file",
                [](const fs::path &dir, fs::path &kept, std::string &said) {
                  kept = dir / "libkz_s.so";  // the station's driver, a copy of the built one
                  said = "--pcap " + kept.string() + ": the same file as";
                  return std::vector<std::string>{"--pcap", kept.string()};
                }},
        Refusal{"the event store as log file",
                [](const fs::path &dir, fs::path &kept, std::string &said) {
                  kept = dir / "events.db";
                  std::ofstream(kept) << "records\n";
                  said = "--log-file " + kept.string() + ": the same file as " + kept.string();
                  return std::vector<std::string>{"--log-file", kept.string()};
                }},
        Refusal{"the event store's write-ahead log, not there yet, as monitor file",
                [](const fs::path &dir, fs::path &kept, std::string &said) {
                  kept = dir / "events.db-wal";
                  said = "--monitor-file " + kept.string() + ": the same file as " + kept.string();
                  return std::vector<std::string>{"--monitor-file", kept.string()};
                }},
        Refusal{"the event store's lock as capture file",
                [](const fs::path &dir, fs::path &kept, std::string &said) {
                  kept = dir / "events.db.lock";
                  said = "--pcap " + kept.string() + ": the same file as";
                  return std::vector<std::string>{"--pcap", kept.string()};
                }},
        Refusal{"two outputs, one file",
                [](const fs::path &dir, fs::path &kept, std::string &said) {
                  kept = dir / "station.toml";
                  said = "the same file as the output --log-file";
                  const std::string out = (dir / "out.txt").string();
                  return std::vector<std::string>{"--log-file", out, "--monitor-file", out};
                }}));

TEST_F(Hostile, AFailedStartUpLeavesTheOutputsAlone) {
  int taken = 0;
  int listener = zhtest::listen_loopback(taken);
  ASSERT_GE(listener, 0);
  const std::string log = write("log.txt", "the last run's log\n");
  const std::string channel =
      "[[channel]]\nnumber = 1\ndevice = 1\ntransport = \"tcp-server\"\nport = " +
      std::to_string(taken) + "\n";
  EXPECT_EQ(run(channel, {"--log-file", log}), 1) << host_->output();
  EXPECT_NE(host_->output().find("cannot listen"), std::string::npos) << host_->output();
  EXPECT_EQ(read_file(log), "the last run's log\n");
  ::close(listener);
}

TEST_F(Hostile, FollowingALinkIsAChoice) {
  const fs::path target = dir_ / "target.txt";
  std::ofstream(target) << "old\n";
  fs::create_symlink(target, dir_ / "log.txt");
  int port =
      serve({}, {"--no-monitor", "--follow-symlinks", "--log-file", (dir_ / "log.txt").string()});
  ASSERT_NE(port, 0) << host_->output();
  ASSERT_NE(host_->wait_for("serving 1 channel(s)"), std::string::npos);  // files open
  EXPECT_NE(read_file(target).find("listening on 127.0.0.1:"), std::string::npos);
}

// --- station files --------------------------------------------------------------------

struct BadStationFile {
  const char *what;
  std::string (*make)(const fs::path &dir);  // the path to give
  const char *said;
};
void PrintTo(const BadStationFile &b, std::ostream *os) { *os << b.what; }

class HostileStationFile : public Hostile, public ::testing::WithParamInterface<BadStationFile> {};

TEST_P(HostileStationFile, GetsAClearErrorAtOnce) {
  const std::string path = GetParam().make(dir_);
  HostProcess host({ZELHOST_EXE, "--check", path});
  EXPECT_EQ(host.stop(0), 2) << host.output();
  EXPECT_NE(host.output().find(path + ": " + GetParam().said), std::string::npos) << host.output();
}

INSTANTIATE_TEST_SUITE_P(
    Files, HostileStationFile,
    ::testing::Values(BadStationFile{"a directory",
                                     [](const fs::path &dir) { return dir.string(); },
                                     "is a directory; expected a regular file"},
                      BadStationFile{"a device without end",
                                     [](const fs::path &) { return std::string("/dev/zero"); },
                                     "is a device; expected a regular file"},
                      BadStationFile{"a FIFO that nobody writes",
                                     [](const fs::path &dir) {
                                       const std::string p = (dir / "station.fifo").string();
                                       ::mkfifo(p.c_str(), 0600);
                                       return p;
                                     },
                                     "is a FIFO; expected a regular file"},
                      BadStationFile{"a file of 5 MiB",
                                     [](const fs::path &dir) {
                                       const std::string p = (dir / "big.toml").string();
                                       std::ofstream(p) << std::string(5 << 20, '#');
                                       return p;
                                     },
                                     "larger than 4194304 bytes"}));

// 400 bytes that ask for 2,000 copies of an outstation of 14,336 points: refused at once,
// while the file is read, with the estimate; --max-memory moves the limit either way,
// and a check that passes tells the estimate.
TEST_F(Hostile, AStationAboveTheMemoryLimitIsRefusedAtOnce) {
  const std::string big = (dir_ / "big.toml").string();
  std::ofstream(big) << "[[outstation]]\ncount = 2000\n[outstation.task]\nname = \"rtu-{i}\"\n"
                        "handle = 1\n[[outstation.yc]]\nappno = 0\ngroup = 0\ncount = 8192\n"
                        "per_group = 32\n[[outstation.yx]]\nappno = 0\ngroup = 0\ncount = 2048\n"
                        "per_group = 8\n[[outstation.dd]]\nappno = 0\ngroup = 0\ncount = 4096\n"
                        "per_group = 16\n[[outstation.channel]]\nnumber = 1\ndevice = 1\n"
                        "transport = \"tcp-server\"\nport = 0\n";
  for (const char *check : {"--check", "--no-monitor"}) {
    HostProcess host({ZELHOST_EXE, check, big});
    EXPECT_EQ(host.stop(0), 2) << host.output();
    EXPECT_NE(host.output().find(big + ":2:9: outstation[1].count: expected a station of at most "
                                       "2.0 GB of memory; with this it needs about 9.7 GB"),
              std::string::npos)
        << host.output();
  }
  HostProcess checked({ZELHOST_EXE, "--check", ZELHOST_EXAMPLE_SOURCE});
  EXPECT_EQ(checked.stop(0), 0) << checked.output();
  EXPECT_NE(checked.output().find("; about 16 MB of memory"), std::string::npos)
      << checked.output();
  HostProcess small({ZELHOST_EXE, "--check", "--max-memory", "16", ZELHOST_EXAMPLE_SOURCE});
  EXPECT_EQ(small.stop(0), 2) << small.output();
  EXPECT_NE(small.output().find("expected a station of at most 16 MB of memory"), std::string::npos)
      << small.output();
}

// A driver named without a folder is the station folder's, not the system library path's.
TEST_F(Hostile, ABareDriverNameIsTheStationFolders) {
  const std::string station =
      write("station.toml", kStation + tcp_channel("driver = \"libm.so.6\"\n"));
  HostProcess host({ZELHOST_EXE, "--check", station});
  EXPECT_EQ(host.stop(0), 1) << host.output();
  EXPECT_NE(host.output().find("cannot load the driver " + (dir_ / "libm.so.6").string()),
            std::string::npos)
      << host.output();
}

// Small, so that a flood of a few thousand lines is far above them.
constexpr int kRate = 5;
constexpr int kBurst = 10;
// The lines of a start and a stop, and some slack for the summaries of a slow machine.
constexpr size_t kOtherLines = 30;
// The longest line a flood writes, with its time stamp, level and channel.
constexpr size_t kLineBytes = 300;

// A kind's lines in the log: those written, those its summaries say were left out, and
// those folded into a line of the kind before them ("the last line repeated N times"
// stands for lines that repeat the last one its channel wrote; two masters in a row may
// come from the same port, which loopback gives again at once). Summaries are no line of
// their own for the folding.
struct Tally {
  uint64_t written = 0;
  uint64_t suppressed = 0;
  uint64_t folded = 0;
  uint64_t all() const { return written + suppressed + folded; }
};
Tally tally(const std::string &log, const std::string &kind) {
  static const std::regex summary("suppressed ([0-9]+) lines? of the kind \"([^\n]*)\" over");
  static const std::regex repeated(" (chan=\\S+) the last line repeated ([0-9]+) times?$");
  static const std::regex channel(" (chan=\\S+) ");
  Tally t;
  std::map<std::string, bool> last_of_kind;  // by channel: its last line is of the kind
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (std::regex_search(line, m, summary)) {
      if (m[2].str().find(kind) != std::string::npos) t.suppressed += std::stoull(m[1]);
    } else if (std::regex_search(line, m, repeated)) {
      if (last_of_kind[m[1]]) t.folded += std::stoull(m[2]);
    } else {
      const size_t n = count(line, kind);
      t.written += n;
      if (std::regex_search(line, m, channel)) last_of_kind[m[1]] = n > 0;
    }
  }
  return t;
}

// A sample of /metrics, or -1.
long long sample(const std::string &metrics, const std::string &name) {
  size_t at = metrics.find("\n" + name + " ");
  return at == std::string::npos ? -1 : std::stoll(metrics.substr(at + name.size() + 2));
}

std::string http_get(int port, const std::string &path) {
  Master m(zhtest::connect_loopback(port));
  std::string req = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
  if (!m.send(Bytes(req.begin(), req.end()))) return {};
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = ::read(m.fd(), buf, sizeof buf)) > 0;) out.append(buf, n);
  return out;
}

struct Flood {
  const char *what;
  const char *keys;                 // more keys of the channel
  std::vector<const char *> kinds;  // a piece of each kind of line the flood makes
  int lines_per_unit;               // of each kind
  // Sends `units` of the flood to the channel's port: how many reached it, -1 when the
  // flood could not begin (a connection the machine had no port for). A master that must
  // stay connected while zelhost takes the flood (which the kernel has queued for it) is
  // left in `kept`.
  int (*send)(int port, int units, std::unique_ptr<Master> &kept);
  int driver_errors_per_unit = 0;
};
void PrintTo(const Flood &f, std::ostream *os) { *os << f.what; }

// Few enough that the ports they leave waiting for a minute do not matter to other tests.
int connect_and_close(int port, int units, const char *from) {
  int made = 0;
  for (int i = 0; i < units; ++i) {
    int fd = zhtest::connect_loopback(port, from);
    if (fd < 0) continue;
    ++made;
    ::close(fd);
  }
  return made;
}

// Frames sent in one go, then a poll whose answer shows they were all taken.
int frames(int port, const Bytes &unit, int units, int replies_per_unit) {
  Master m(zhtest::connect_loopback(port));
  if (!m.ok()) return -1;
  Bytes all;
  for (int i = 0; i < units; ++i) all.insert(all.end(), unit.begin(), unit.end());
  Bytes poll = request(0xA1, 1);
  all.insert(all.end(), poll.begin(), poll.end());
  if (!m.send(all)) return -1;
  for (int i = 0; i < units * replies_per_unit + 1; ++i)
    if (!m.frame(kztest::scaled(10000))) break;
  return units;
}

const Flood kFloods[] = {
    {"connect_and_close_on_an_occupied_channel",
     "",
     {"refused a second master"},
     1,
     [](int port, int units, std::unique_ptr<Master> &kept) {
       kept = std::make_unique<Master>(zhtest::connect_loopback(port));
       return kept->exchange(request(0xA1, 1)) ? connect_and_close(port, units, nullptr) : -1;
     }},
    {"a_peer_outside_allow",
     "allow = [\"127.0.0.2\"]\n",
     {"not in the channel's allow list"},
     1,
     [](int port, int units, std::unique_ptr<Master> &) {
       return connect_and_close(port, units, "127.0.0.1");
     }},
    {"bad_checksums_and_bad_lengths_in_turn",
     "",
     {"校验错误", "报文格式错误"},
     1,
     [](int port, int units, std::unique_ptr<Master> &) {
       Bytes bad_sum = request(0xA1, 1);
       bad_sum[bad_sum.size() - 2] ^= 0x55;
       Bytes unit = bad_sum, bad_length = request(0xAB, 1, {5});
       unit.insert(unit.end(), bad_length.begin(), bad_length.end());
       return frames(port, unit, units, 0);
     },
     2},
    {"valid_selects",
     "",
     {"存入命令队列", "遥控选择终端响应正确"},
     1,
     [](int port, int units, std::unique_ptr<Master> &) {
       return frames(port, request(0xAB, 1, {5, 0xCC}), units, 1);
     }},
};

// Floods of log lines that differ, each as a peer would make it. Whatever the flood, the
// log grows by at most the rate limit: for each kind, the burst and the rate for every
// second the flood lasted, plus the summaries; and every line is counted, written, folded
// or suppressed, in the summaries and in the API's /metrics.
class LogFlood : public Hostile, public ::testing::WithParamInterface<Flood> {};

TEST_P(LogFlood, GrowsTheLogByTheRateLimitAndCountsEveryLine) {
  const Flood &f = GetParam();
  const int units = 500;
  const std::string log = (dir_ / "host.log").string();
  host_ = std::make_unique<HostProcess>(args(
      tcp_channel(f.keys), {"--no-monitor", "--log-file", log, "--log-rate", std::to_string(kRate),
                            "--log-burst", std::to_string(kBurst), "--http", "127.0.0.1:0"}));
  std::vector<int> ports = host_->ports(1);
  ASSERT_EQ(ports.size(), 1u) << host_->output();
  ASSERT_NE(host_->wait_for("serving 1 channel(s)"), std::string::npos) << host_->output();
  std::smatch api;
  ASSERT_TRUE(std::regex_search(host_->output(), api,
                                std::regex("api on http://127\\.0\\.0\\.1:([0-9]+)/")))
      << host_->output();
  const int api_port = std::stoi(api[1]);

  const Clock::time_point start = Clock::now();
  std::unique_ptr<Master> kept;
  const int sent = f.send(ports[0], units, kept);
  ASSERT_GT(sent, 0) << host_->output();
  // Every line of the flood counted, written or in a summary, once the kinds are quiet.
  const uint64_t want = static_cast<uint64_t>(sent) * f.lines_per_unit;
  std::string text;
  auto accounted = [&] {
    text = read_file(log);
    for (const char *kind : f.kinds) {
      if (tally(text, kind).all() < want) return false;
    }
    return true;
  };
  const Clock::time_point deadline = Clock::now() + kztest::scaled(std::chrono::seconds(30));
  while (!accounted() && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  for (const char *kind : f.kinds) {
    Tally t = tally(text, kind);
    EXPECT_EQ(t.all(), want) << kind << "\n" << text;
    EXPECT_LE(t.written, kBurst + kRate * (seconds + 1)) << kind << " in " << seconds << " s";
  }
  // The whole log: the burst and the rate of each kind, and a few other lines.
  const double bound_lines =
      static_cast<double>(f.kinds.size()) * (kBurst + kRate * (seconds + 1) + seconds / 10 + 2) +
      kOtherLines;
  EXPECT_LE(count(text, "\n"), bound_lines) << "in " << seconds << " s:\n" << text;
  EXPECT_LE(text.size(), bound_lines * kLineBytes);

  // The counters see every line: those written, folded and suppressed.
  std::string metrics;
  auto counted = [&] {
    metrics = http_get(api_port, "/metrics");
    text = read_file(log);
    const long long given = sample(metrics, "zelhost_log_lines_total{level=\"error\"}") +
                            sample(metrics, "zelhost_log_lines_total{level=\"warning\"}") +
                            sample(metrics, "zelhost_log_lines_total{level=\"other\"}");
    const long long unwritten =
        sample(metrics, "zelhost_log_lines_unwritten_total{reason=\"folded\"}") +
        sample(metrics, "zelhost_log_lines_unwritten_total{reason=\"rate_limit\"}");
    const long long summaries = count(text, "suppressed ") + count(text, "the last line repeated");
    return given >= static_cast<long long>(want * f.kinds.size()) &&
           given == static_cast<long long>(count(text, "\n")) - summaries + unwritten;
  };
  while (!counted() && Clock::now() < deadline + kztest::scaled(std::chrono::seconds(10)))
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(counted()) << metrics << "\n" << text;
  // So do the channels' counts of the driver's errors (the status lines' too).
  EXPECT_EQ(sample(metrics, "zelhost_errors_total{kind=\"driver_error\"}"),
            static_cast<long long>(sent) * f.driver_errors_per_unit)
      << metrics;
}

INSTANTIATE_TEST_SUITE_P(Floods, LogFlood, ::testing::ValuesIn(kFloods),
                         [](const auto &p) { return std::string(p.param.what); });

}  // namespace
