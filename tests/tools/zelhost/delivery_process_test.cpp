// SPDX-License-Identifier: MIT
// zelhost as a process: every SOE and changed-teleindication record reaches each channel
// of its device once. A master that drains and leaves takes its records with it: the next
// one gets none of them and every later one, and neither a reload by SIGHUP nor a third
// master brings them back; two channels on one device each get every record once.
//
// With an event store, one process owns it: a second one on the same file is refused
// with the holder's PID, and a store removed or replaced while zelhost runs is written no
// more, the station going on with the records in memory.
//
// The records come from telecontrol: an execute of 5 switches yx 20 (group 2, position 0)
// on the simulated device, one SOE record and one change record per switch, its state the
// one commanded.
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host_process.h"
#include "test_master.h"

namespace {

using kztest::Bytes;
using kztest::request;
using zhtest::Master;

// Nothing moves on its own; the device answers telecontrol at once.
constexpr const char *kSwitchedPoint =
    "[task]\nname = \"events\"\nhandle = 7\n[[yx]]\nappno = 20\ngroup = 2\n"
    "[[yk]]\nappno = 0\ngroup = 0\norder = 5\nlinked_yx = 20\ndelay_ms = 0\n"
    "[simulation]\nyc_period_ms = 0\nyx_period_ms = 0\ndd_period_ms = 0\n";

std::string tcp_channel(int number, int device) {
  return "[[channel]]\nnumber = " + std::to_string(number) +
         "\ndevice = " + std::to_string(device) + "\ntransport = \"tcp-server\"\nport = 0\n";
}

class Delivery : public ::testing::Test {
 protected:
  void TearDown() override {
    if (host_ && host_->started()) {
      EXPECT_EQ(host_->stop(SIGTERM), 0) << host_->output();
    }
  }

  // The station with these channels (and tables after them); the ports of its channels.
  std::vector<int> start(const std::string &channels, size_t ports, int status_interval_s = 0) {
    std::ofstream(station()) << kSwitchedPoint << channels;
    host_ = std::make_unique<zhtest::HostProcess>(
        std::vector<std::string>{ZELHOST_EXE, station(), "--no-monitor", "--status-interval",
                                 std::to_string(status_interval_s)});
    return host_->ports(ports);
  }
  std::string station() const { return dir_ / "station.toml"; }
  std::unique_ptr<Master> connect(int port) {
    auto m = std::make_unique<Master>(zhtest::connect_loopback(port));
    EXPECT_TRUE(m->ok());
    return m;
  }

  zhtest::TestDir dir_{"zelhost-delivery"};
  std::unique_ptr<zhtest::HostProcess> host_;
};

// Select and execute of 5: the device switches yx 20 to `on` and records it.
void switch_point(Master &m, bool on) {
  uint8_t action = on ? 0xCC : 0x33;
  // Code, number, action and result; the flag before them says whether SOE records wait.
  std::optional<Bytes> selected = m.exchange(request(0xAB, 1, {5, action}));
  ASSERT_TRUE(selected && selected->size() == 12);
  EXPECT_EQ(Bytes(selected->begin() + 7, selected->begin() + 10), (Bytes{5, action, 1}));
  std::optional<Bytes> done = m.exchange(request(0xAD, 1, {5}));
  ASSERT_TRUE(done && done->size() == 11);
  EXPECT_EQ(Bytes(done->begin() + 7, done->begin() + 9), (Bytes{5, 1})) << "not executed";
}

// The states of the SOE records the master gets, polling until the flag says none wait.
std::vector<int> drain_soe(Master &m) {
  std::vector<int> states;
  for (int round = 0; round < 64; ++round) {
    std::optional<Bytes> f = m.exchange(request(0xA6, 1));
    if (!f || f->size() < 9) {
      ADD_FAILURE() << "no SOE reply";
      break;
    }
    for (size_t at = 7; at + 20 <= f->size() - 2; at += 20) {
      EXPECT_EQ((Bytes{(*f)[at + 8], (*f)[at + 9]}), (Bytes{2, 0})) << "another point";
      states.push_back((*f)[at + 10]);
    }
    if ((*f)[6] == 0) break;
  }
  return states;
}

// The changed groups of a telemetry reply, as group and status byte.
Bytes changed_groups(Master &m) {
  std::optional<Bytes> f = m.exchange(request(0xA2, 1, {3}));
  if (!f || f->size() < 58) return {0xFF};
  return Bytes(f->begin() + 56, f->end() - 2);
}

using States = std::vector<int>;

TEST_F(Delivery, ANewMasterGetsNoneOfTheLastOnesRecordsAndEveryLaterOne) {
  std::vector<int> ports = start(tcp_channel(1, 1), 1);
  ASSERT_EQ(ports.size(), 1u) << host_->output();
  auto first = connect(ports[0]);
  for (bool on : {true, false, true}) switch_point(*first, on);
  EXPECT_EQ(drain_soe(*first), (States{1, 0, 1}));
  // Two more that the first master leaves behind.
  switch_point(*first, false);
  switch_point(*first, true);
  first->close();
  ASSERT_NE(host_->wait_for("reason: close."), std::string::npos) << host_->output();

  auto second = connect(ports[0]);
  switch_point(*second, false);
  EXPECT_EQ(drain_soe(*second), (States{0, 1, 0}));
  EXPECT_EQ(changed_groups(*second), (Bytes{2, 0}));  // five changes, one group
  // A reload brings nothing back; a later record still comes.
  ASSERT_EQ(::kill(host_->pid(), SIGHUP), 0);
  size_t hup = host_->wait_for("SIGHUP: reloading");
  ASSERT_NE(host_->wait_for("reason:reload.", hup), std::string::npos) << host_->output();
  EXPECT_EQ(drain_soe(*second), States{});
  EXPECT_EQ(changed_groups(*second), Bytes{});
  switch_point(*second, true);
  EXPECT_EQ(drain_soe(*second), (States{1}));
  EXPECT_EQ(changed_groups(*second), (Bytes{2, 1}));
  second->close();

  auto third = connect(ports[0]);
  EXPECT_EQ(drain_soe(*third), States{});
  EXPECT_EQ(changed_groups(*third), Bytes{});
}

TEST_F(Delivery, TwoChannelsOnOneDeviceEachGetEveryRecordOnce) {
  std::vector<int> ports = start(tcp_channel(1, 1) + tcp_channel(2, 1), 2);
  ASSERT_EQ(ports.size(), 2u) << host_->output();
  auto one = connect(ports[0]);
  auto two = connect(ports[1]);
  switch_point(*one, true);
  switch_point(*one, false);
  EXPECT_EQ(drain_soe(*one), (States{1, 0}));
  switch_point(*two, true);
  EXPECT_EQ(drain_soe(*two), (States{1, 0, 1}));
  EXPECT_EQ(drain_soe(*one), (States{1}));
  EXPECT_EQ(changed_groups(*two), (Bytes{2, 1}));
  EXPECT_EQ(changed_groups(*two), Bytes{});

  // The second channel's master comes back: nothing again, on either channel.
  two->close();
  ASSERT_NE(host_->wait_for("chanNo=2, protocol reset, reason: close."), std::string::npos)
      << host_->output();
  two = connect(ports[1]);
  EXPECT_EQ(drain_soe(*two), States{});
  EXPECT_EQ(drain_soe(*one), States{});
  EXPECT_EQ(changed_groups(*one), (Bytes{2, 1}));
  EXPECT_EQ(changed_groups(*one), Bytes{});
}

}  // namespace

namespace {

constexpr const char *kStore = "[event_store]\npath = \"events.db\"\n";

TEST_F(Delivery, ASecondProcessOnTheStoreIsRefusedWithTheHoldersPidAndTakesNothing) {
  std::vector<int> ports = start(tcp_channel(1, 1) + kStore, 1);
  ASSERT_EQ(ports.size(), 1u) << host_->output();
  auto m = connect(ports[0]);
  switch_point(*m, true);  // a record waits in the store

  zhtest::HostProcess second({ZELHOST_EXE, station(), "--no-monitor"});
  EXPECT_EQ(second.stop(0), 1) << second.output();
  const std::string store = dir_ / "events.db";
  EXPECT_NE(
      second.output().find("zelhost: event store " + store + ": in use by another process (PID " +
                           std::to_string(host_->pid()) + ", holding " + store + ".lock)"),
      std::string::npos)
      << second.output();

  // The owner kept its record: the next process on the store, once it stopped, offers it.
  m->close();
  EXPECT_EQ(host_->stop(SIGTERM), 0) << host_->output();
  ports = start(tcp_channel(1, 1) + kStore, 1);
  ASSERT_EQ(ports.size(), 1u) << host_->output();
  m = connect(ports[0]);
  EXPECT_EQ(drain_soe(*m), (States{1}));
}

struct Loss {
  const char *what;
  void (*lose)(const std::filesystem::path &folder);  // the store's folder
  const char *said;
  const char *left;  // what the store's path holds at the end; null: nothing
};

void PrintTo(const Loss &l, std::ostream *os) { *os << l.what; }

class StoreLoss : public Delivery, public ::testing::WithParamInterface<Loss> {};

// Noticed within seconds; then nothing is written there, and every record still reaches
// the master, the one before and the one after.
TEST_P(StoreLoss, IsLoggedAndTheStationGoesOnWithTheRecordsInMemory) {
  const std::filesystem::path folder = dir_.path() / "store";
  std::filesystem::create_directories(folder);
  std::vector<int> ports =
      start(tcp_channel(1, 1) + "[event_store]\npath = \"store/events.db\"\n", 1, 1);
  ASSERT_EQ(ports.size(), 1u) << host_->output();
  auto m = connect(ports[0]);
  switch_point(*m, true);

  GetParam().lose(folder);
  const std::string store = (folder / "events.db").string();
  size_t noticed = host_->wait_for("event store " + store + ": " + GetParam().said, 0, 5000);
  ASSERT_NE(noticed, std::string::npos) << host_->output();
  EXPECT_NE(host_->wait_for("from now on the records are kept in memory only", noticed),
            std::string::npos)
      << host_->output();
  switch_point(*m, false);
  EXPECT_EQ(drain_soe(*m), (States{1, 0}));
  EXPECT_NE(host_->wait_for("; records kept in memory only", noticed), std::string::npos)
      << host_->output();  // the status line
  EXPECT_EQ(host_->stop(SIGTERM), 0) << host_->output();
  if (!GetParam().left) {
    EXPECT_FALSE(std::filesystem::exists(folder)) << "made again";
    return;
  }
  std::ifstream in(store);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()),
            GetParam().left);
}

INSTANTIATE_TEST_SUITE_P(
    Store, StoreLoss,
    ::testing::Values(Loss{"its folder removed",
                           [](const std::filesystem::path &folder) {
                             std::filesystem::remove_all(folder);
                           },
                           "removed while running", nullptr},
                      Loss{"its file replaced",
                           [](const std::filesystem::path &folder) {
                             std::ofstream(folder / "other") << "another file\n";
                             std::filesystem::rename(folder / "other", folder / "events.db");
                           },
                           "replaced by another file while running", "another file\n"}));

}  // namespace
