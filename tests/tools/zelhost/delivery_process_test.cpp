// SPDX-License-Identifier: MIT
// zelhost as a process: every SOE and changed-teleindication record reaches each channel
// of its device once. A master that drains and leaves takes its records with it: the next
// one gets none of them and every later one, and neither a reload by SIGHUP nor a third
// master brings them back; two channels on one device each get every record once.
//
// The records come from telecontrol: an execute of 5 switches yx 20 (group 2, position 0)
// on the simulated device, one SOE record and one change record per switch, its state the
// one commanded.
#include <signal.h>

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

  std::vector<int> start(const std::string &channels, size_t ports) {
    std::string path = dir_ / "station.toml";
    std::ofstream(path) << kSwitchedPoint << channels;
    host_ = std::make_unique<zhtest::HostProcess>(
        std::vector<std::string>{ZELHOST_EXE, path, "--no-monitor", "--status-interval", "0"});
    return host_->ports(ports);
  }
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
