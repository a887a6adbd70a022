// SPDX-License-Identifier: MIT
// zelhost as a gateway, end to end: a Modbus device that this project did not write
// (Debian's pymodbus, run by modbus_server.py on a free loopback port or a pty pair)
// behind zelhost, and kzmaster as the master. Values set on the device reach the
// master's replies, the master's telecontrol reaches the device and its answer comes
// back, a device that goes away turns its points not valid, and the SOE records a master
// has not taken survive a SIGKILL of the host.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fake_modbus.h"
#include "host_process.h"
#include "modbus_device.h"
#include "support/process.h"

namespace {

using json = nlohmann::json;
using zhtest::HostProcess;
using zhtest::ModbusDevice;

// Polled every 100 ms and tried again soon when it goes away, so that the tests wait
// fractions of a second. The points: telemetry group 0 from holding registers (a scaled
// int16, a low-word-first float32 in input registers), teleindication group 0 from coils
// 0 to 7 and group 1 from bits of holding register 30 (bit 2 inverted), an energy counter
// from holding registers 40 and 41, telecontrol 0 and 1 on coils 5 and 6, 2 on holding
// register 50.
constexpr const char *kPoints = R"(
[[yc]]
appno = 0
group = 0
source = "dev"
table = "holding-registers"
address = 0
type = "int16"
scale = 0.5
offset = 3.0
[[yc]]
appno = 1
group = 0
order = 1
source = "dev"
table = "input-registers"
address = 10
type = "float32"
word_order = "low-first"

[[yx]]
appno = 0
group = 0
count = 8
source = "dev"
table = "coils"
address = 0
[[yx]]
appno = 8
group = 1
count = 3
source = "dev"
table = "holding-registers"
address = 30
bit = 0
[[yx]]
appno = 11
group = 1
order = 3
source = "dev"
table = "holding-registers"
address = 30
bit = 2
invert = true

[[dd]]
appno = 0
group = 0
source = "dev"
table = "holding-registers"
address = 40

[[yk]]
appno = 0
group = 0
count = 2
source = "dev"
table = "coils"
address = 5
[[yk]]
appno = 2
group = 0
order = 2
source = "dev"
table = "holding-registers"
address = 50
close_value = 7
open_value = 9
)";

// Coils 0 to count - 1 as teleindication, eight to a group from group 0: 20 for the
// records that must survive a restart, 40 that the device turns over at every read.
std::string coils(int count) {
  return "[[yx]]\nappno = 0\ngroup = 0\ncount = " + std::to_string(count) +
         "\nper_group = 8\nsource = \"dev\"\ntable = \"coils\"\naddress = 0\n";
}

std::string station(const std::string &source_line, const std::string &points,
                    const std::string &extra = "", int poll_ms = 100) {
  return "[task]\nname = \"gw\"\nhandle = 1\n[task.attributes]\nYkRespTimeout = 2\n"
         "[[source]]\nname = \"dev\"\n" +
         source_line + "poll_ms = " + std::to_string(poll_ms) +
         "\ntimeout_ms = 300\nretries = 0\nreconnect_min_ms = 100\n"
         "reconnect_max_ms = 200\n" +
         points +
         "[[channel]]\nnumber = 1\ndevice = 1\ntransport = \"tcp-server\"\nport = 0\n"
         "[simulation]\nenabled = false\n" +
         extra;
}

std::string tcp_source(const ModbusDevice &d) {
  return "kind = \"modbus-tcp\"\nport = " + std::to_string(d.port()) + "\n";
}

bool eventually(const std::function<bool()> &ok, int timeout_ms = 5000) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < deadline) {
    if (ok()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return ok();
}

// An SOE entry's time as milliseconds since 1970 (the host's clock is UTC).
int64_t stamp_of(const json &event) {
  const json &t = event["time"];
  std::tm tm{};
  tm.tm_year = t["year"].get<int>() - 1900;
  tm.tm_mon = t["month"].get<int>() - 1;
  tm.tm_mday = t["day"];
  tm.tm_hour = t["hour"];
  tm.tm_min = t["minute"];
  tm.tm_sec = t["second"];
  return int64_t{::timegm(&tm)} * 1000 + t["millisecond"].get<int64_t>();
}

int point_of(const json &event) {
  return event["group"].get<int>() * 8 + event["position"].get<int>();
}

int64_t now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// The same text with `from` (which it holds) replaced by `to`.
std::string replaced(std::string text, const std::string &from, const std::string &to) {
  return text.replace(text.find(from), from.size(), to);
}

size_t occurrences(const std::string &text, const std::string &needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

class GatewayHost : public ::testing::Test {
 protected:
  void SetUp() override {
    ::signal(SIGPIPE, SIG_IGN);
    dir_ = std::filesystem::path(::testing::TempDir()) /
           ("zelhost-gw-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    host_.reset();
    std::filesystem::remove_all(dir_);
  }

  std::string write_station(const std::string &text) {
    std::string path = (dir_ / "gw.toml").string();
    std::ofstream(path) << text;
    return path;
  }
  // Starts zelhost on the station and waits for its port; false when it did not come.
  // The tests follow the store's progress by its debug lines: every line is written.
  bool start_host(const std::string &path, int status_interval_s = 0) {
    host_ = std::make_unique<HostProcess>(std::vector<std::string>{
        ZELHOST_EXE, path, "--no-monitor", "--status-interval", std::to_string(status_interval_s),
        "--log-level", "debug", "--log-rate", "0"});
    std::vector<int> ports = host_->ports(1);
    port_ = ports.empty() ? 0 : ports[0];
    return port_ > 0;
  }

  // kzmaster with JSON output against the host; the objects of its result lines.
  std::vector<json> master(std::vector<std::string> args, int *status = nullptr) {
    args.insert(args.begin(), {"--json", "--tcp", "127.0.0.1:" + std::to_string(port_)});
    kzm::test::RunResult r = kzm::test::run(KZMASTER_PATH, args);
    if (status) *status = r.status;
    std::vector<json> out;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
      json j = json::parse(line, nullptr, false);
      if (!j.is_discarded() && j.value("type", "") == "result") out.push_back(j);
    }
    return out;
  }
  // The group's telemetry as signed 12-bit values, or as the raw 12 bits.
  std::vector<int> telemetry(int group, const char *as = "signed") {
    std::vector<int> values;
    for (const json &r : master({"yc", std::to_string(group)}))
      for (const json &v : r["reply"]["values"]) values.push_back(v[as].get<int>());
    return values;
  }
  // Teleindication states by group, eight each.
  std::vector<std::vector<int>> teleindication() {
    std::vector<std::vector<int>> groups;
    for (const json &r : master({"allyx"}))
      for (const json &g : r["reply"]["groups"])
        groups.push_back(g["bits"].get<std::vector<int>>());
    return groups;
  }
  // The device turns the 40 coils over `times` times, each seen by one poll; false when
  // that did not happen, or not every poll was answered (then a turn may be missed).
  bool flip_forty(ModbusDevice &dev, int times) {
    if (dev.command("flip co 0 40 " + std::to_string(times)) != "ok") return false;
    bool seen = eventually(
        [&] {
          int flips = 0, reads = 0;
          std::istringstream(dev.command("flipped")) >> flips >> reads;
          return flips == times && reads > times;
        },
        60000);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the last reading applied
    return seen && host_->output().find("went away") == std::string::npos;
  }
  std::vector<json> soe(bool once = false) {
    std::vector<json> events;
    std::vector<std::string> args = {"soe"};
    if (once) args.push_back("--once");
    for (const json &r : master(args))
      for (const json &e : r["reply"]["events"]) events.push_back(e);
    return events;
  }
  // Select and execute on one line, as a station takes them; with `wait_ms`, kzmaster
  // waits that long for each confirmation.
  int telecontrol(int number, const char *action, int wait_ms = 0) {
    int status = -1;
    std::vector<std::string> args = {"yk", "select", std::to_string(number), action, "--execute"};
    if (wait_ms > 0) args.insert(args.begin(), {"--yk-wait", std::to_string(wait_ms)});
    master(args, &status);
    return status;
  }

  std::filesystem::path dir_;
  std::unique_ptr<HostProcess> host_;
  int port_ = 0;
};

// The tests against pymodbus.
class Gateway : public GatewayHost {
 protected:
  void SetUp() override {
    if (std::string why = zhtest::pymodbus_missing(); !why.empty()) GTEST_SKIP() << why;
    GatewayHost::SetUp();
  }
};

TEST_F(Gateway, RegistersAndCoilsReachTheRepliesWithTheirMapping) {
  ModbusDevice dev("tcp");
  ASSERT_TRUE(dev.ready());
  // 1000 * 0.5 + 3 = 503; -200 * 0.5 + 3 = -97; 250.0f is 0x437A0000, low word first.
  ASSERT_EQ(dev.command("set hr 0 1000"), "ok");
  ASSERT_EQ(dev.command("set ir 10 0x0000 0x437A"), "ok");
  ASSERT_EQ(dev.command("set co 0 1 0 1"), "ok");
  ASSERT_EQ(dev.command("set hr 30 0x0005"), "ok");  // bits 0 and 2: bit 2 reads open
  ASSERT_EQ(dev.command("set hr 40 0x0001 0x0002"), "ok");
  ASSERT_TRUE(start_host(write_station(station(tcp_source(dev), kPoints))));

  ASSERT_TRUE(eventually([&] {
    std::vector<int> yc = telemetry(0);
    return yc.size() >= 2 && yc[0] == 503 && yc[1] == 250;
  })) << host_->output();
  std::vector<std::vector<int>> yx = teleindication();
  ASSERT_GE(yx.size(), 2u);
  EXPECT_EQ(yx[0], (std::vector<int>{1, 0, 1, 0, 0, 0, 0, 0}));
  EXPECT_EQ(yx[1], (std::vector<int>{1, 0, 1, 0, 0, 0, 0, 0}));
  std::vector<json> dd = master({"dd", "0"});
  ASSERT_EQ(dd.size(), 1u);
  EXPECT_EQ(dd[0]["reply"]["counters"][0]["value"], 0x00010002);
  // The first reading set the states: no records for them.
  EXPECT_TRUE(soe().empty());

  ASSERT_EQ(dev.command("set hr 0 0xFF38"), "ok");
  EXPECT_TRUE(eventually([&] { return telemetry(0).at(0) == -97; }));
}

TEST_F(Gateway, CoilChangeQueuesAChangeAndAnSoeStampedAtTheRead) {
  ModbusDevice dev("tcp");
  ASSERT_TRUE(dev.ready());
  ASSERT_TRUE(start_host(write_station(station(tcp_source(dev), kPoints))));
  ASSERT_NE(host_->wait_for("answers"), std::string::npos) << host_->output();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // a first reading is in

  int64_t before = now_ms();
  ASSERT_EQ(dev.command("set co 3 1"), "ok");
  ASSERT_TRUE(eventually([&] { return teleindication().at(0).at(3) == 1; }));
  int64_t after = now_ms();
  std::vector<json> events = soe();
  ASSERT_EQ(events.size(), 1u) << host_->output();
  EXPECT_EQ(events[0]["group"], 0);
  EXPECT_EQ(events[0]["position"], 3);
  EXPECT_EQ(events[0]["state"], 1);
  // Stamped when the poll that saw it was answered: between the write and the master
  // seeing the state (the host's clock is UTC).
  int64_t stamp = stamp_of(events[0]);
  EXPECT_GE(stamp, before) << events[0].dump();
  EXPECT_LE(stamp, after) << events[0].dump();
  // The changed group also reaches the telemetry reply's changed-teleindication part.
  std::vector<json> yc = master({"yc", "0"});
  ASSERT_EQ(yc.size(), 1u);
  ASSERT_EQ(yc[0]["reply"]["changed_yx"].size(), 1u);
  EXPECT_EQ(yc[0]["reply"]["changed_yx"][0]["group"], 0);
}

TEST_F(Gateway, ExecuteWritesTheDeviceAndTheDevicesAnswerIsTheConfirmation) {
  ModbusDevice dev("tcp");
  ASSERT_TRUE(dev.ready());
  ASSERT_EQ(dev.command("refuse co 6"), "ok");
  ASSERT_TRUE(start_host(write_station(station(tcp_source(dev), kPoints))));

  EXPECT_EQ(telecontrol(0, "close"), 0) << host_->output();
  EXPECT_EQ(dev.command("get co 5"), "1");
  EXPECT_EQ(telecontrol(0, "open"), 0);
  EXPECT_EQ(dev.command("get co 5"), "0");
  EXPECT_EQ(telecontrol(2, "open"), 0);
  EXPECT_EQ(dev.command("get hr 50"), "9");
  // The device refuses coil 6: a negative execute confirmation (exit status 1).
  EXPECT_EQ(telecontrol(1, "close"), 1);
  EXPECT_EQ(dev.command("get co 6"), "0");
  EXPECT_NE(host_->wait_for("refused, exception 02"), std::string::npos) << host_->output();

  // A cancel writes nothing.
  int status = -1;
  master({"yk", "select", "2", "close", "--cancel"}, &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(dev.command("get hr 50"), "9");
}

// One station, two owners of telecontrol: the mapped numbers go to the field device, the
// one without a mapping to the simulated device; neither answers the other's.
TEST_F(Gateway, TelecontrolGoesToTheDeviceThatOperatesThePoint) {
  ModbusDevice dev("tcp");
  ASSERT_TRUE(dev.ready());
  std::string text = station(tcp_source(dev), kPoints + std::string("[[yk]]\nappno = 3\ngroup = 0\n"
                                                                    "order = 3\ndelay_ms = 50\n"));
  text.replace(text.find("enabled = false"), 15, "enabled = true");
  ASSERT_TRUE(start_host(write_station(text)));

  EXPECT_EQ(telecontrol(3, "close"), 0) << host_->output();
  EXPECT_NE(host_->wait_for("device answers telecontrol 3 execute: success"), std::string::npos)
      << host_->output();
  EXPECT_EQ(telecontrol(0, "close"), 0) << host_->output();
  EXPECT_EQ(dev.command("get co 5"), "1");
  EXPECT_EQ(host_->output().find("device answers telecontrol 0"), std::string::npos)
      << host_->output();
  EXPECT_EQ(host_->output().find("telecontrol 3 close execute on source"), std::string::npos)
      << host_->output();
}

TEST_F(Gateway, PointsOfADeviceThatGoesAwayReadAsNotValidUntilItComesBack) {
  ModbusDevice dev("tcp");
  ASSERT_TRUE(dev.ready());
  ASSERT_EQ(dev.command("set hr 0 1000"), "ok");
  ASSERT_EQ(dev.command("set co 0 1"), "ok");
  ASSERT_TRUE(start_host(write_station(station(tcp_source(dev), kPoints))));
  ASSERT_TRUE(eventually([&] { return telemetry(0).at(0) == 503; }));

  ASSERT_EQ(dev.command("stop"), "ok");
  size_t away = host_->wait_for("source dev (modbus-tcp 127.0.0.1:");
  ASSERT_NE(host_->wait_for("went away", away), std::string::npos) << host_->output();
  EXPECT_EQ(telemetry(0).at(0), 0);
  EXPECT_EQ(teleindication().at(0).at(0), 0);
  EXPECT_EQ(master({"dd", "0"}).at(0)["reply"]["counters"][0]["value"], 0);

  ASSERT_EQ(dev.command("start"), "ok");
  ASSERT_NE(host_->wait_for("source dev is back", away), std::string::npos) << host_->output();
  EXPECT_TRUE(eventually([&] { return telemetry(0).at(0) == 503; }));
  EXPECT_EQ(teleindication().at(0).at(0), 1);
  // Once each way, however many attempts failed in between.
  EXPECT_EQ(occurrences(host_->output(), "went away"), 1u) << host_->output();
}

TEST_F(Gateway, RtuDeviceOnAPtyPair) {
  ModbusDevice dev("rtu");
  ASSERT_TRUE(dev.ready());
  ASSERT_EQ(dev.command("set hr 0 1000"), "ok");
  ASSERT_EQ(dev.command("set co 2 1"), "ok");
  std::string line =
      "kind = \"modbus-rtu\"\npath = \"" + dev.path() + "\"\nbaud = 19200\nparity = \"none\"\n";
  ASSERT_TRUE(start_host(write_station(station(line, kPoints))));
  ASSERT_TRUE(eventually([&] { return telemetry(0).at(0) == 503; })) << host_->output();
  EXPECT_EQ(teleindication().at(0).at(2), 1);
  EXPECT_EQ(telecontrol(0, "close"), 0);
  EXPECT_EQ(dev.command("get co 5"), "1");
  // A silent device leaves the execute unanswered: the driver's YkRespTimeout ends it
  // with a negative confirmation.
  ASSERT_EQ(dev.command("stop"), "ok");
  EXPECT_EQ(telecontrol(0, "open"), 1);
  EXPECT_NE(host_->wait_for("coil 5 off: no answer within 300 ms; left unanswered"),
            std::string::npos)
      << host_->output();
  EXPECT_EQ(dev.command("get co 5"), "1");
}

TEST_F(Gateway, ARegisterTheDeviceRefusesAtStartUpNamesItsEntry) {
  ModbusDevice dev("tcp");
  ASSERT_TRUE(dev.ready());
  // The device has registers 0 to 999: the run's last two points lie beyond.
  std::string points =
      "[[yc]]\nappno = 0\ngroup = 0\ncount = 12\nsource = \"dev\"\n"
      "table = \"holding-registers\"\naddress = 990\n";
  std::string path = write_station(station(tcp_source(dev), points));
  HostProcess host({ZELHOST_EXE, path, "--no-monitor"});
  EXPECT_EQ(host.stop(0, 10000), 1);
  std::string expected = path + ":21:11: yc[1].address: source \"dev\" (modbus-tcp 127.0.0.1:" +
                         std::to_string(dev.port()) +
                         " unit 1) refuses holding registers 1000: exception 02 (illegal data "
                         "address)";
  EXPECT_NE(host.output().find(expected), std::string::npos) << host.output();
}

TEST_F(Gateway, SoeRecordsNotYetTakenSurviveSigkill) {
  ModbusDevice dev("tcp");
  ASSERT_TRUE(dev.ready());
  std::string path =
      write_station(station(tcp_source(dev), coils(20), "[event_store]\npath = \"events.db\"\n"));
  ASSERT_TRUE(start_host(path));
  ASSERT_NE(host_->wait_for("answers"), std::string::npos) << host_->output();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // a first reading is in
  std::string twenty_on = "set co 0";
  for (int i = 0; i < 20; ++i) twenty_on += " 1";
  ASSERT_EQ(dev.command(twenty_on), "ok");
  ASSERT_TRUE(eventually([&] { return teleindication().at(2).at(3) == 1; })) << host_->output();

  // The master takes one reply (twelve records); then the host dies at once.
  std::set<int> taken;
  for (const json &e : soe(true))
    taken.insert(e["group"].get<int>() * 8 + e["position"].get<int>());
  ASSERT_EQ(taken.size(), 12u);
  // Killed once the store has forgotten them, which the host does right after the reply
  // was written.
  ASSERT_NE(host_->wait_for("device 1 SOE records before 12 delivered to every channel"),
            std::string::npos)
      << host_->output();
  host_->stop(SIGKILL);

  ASSERT_TRUE(start_host(path));
  // The 8 SOE records left and the 20 change records, which no telemetry reply took.
  EXPECT_NE(host_->wait_for("event store: 28 record(s) not yet delivered to every channel offered "
                            "again"),
            std::string::npos)
      << host_->output();
  std::set<int> rest;
  for (const json &e : soe()) {
    int point = e["group"].get<int>() * 8 + e["position"].get<int>();
    EXPECT_FALSE(taken.contains(point)) << "offered twice: " << point;
    EXPECT_TRUE(rest.insert(point).second) << "offered twice after the restart: " << point;
  }
  EXPECT_EQ(taken.size() + rest.size(), 20u);

  // A telemetry reply takes the changes: its changed-teleindication part names the groups.
  std::vector<json> yc = master({"yc", "0"});
  ASSERT_EQ(yc.size(), 1u);
  EXPECT_EQ(yc[0]["reply"]["changed_yx"].size(), 3u);

  // Once taken, they are gone from the store too: stopped once the store has forgotten
  // them, which the host does right after the reply was written.
  ASSERT_NE(host_->wait_for("device 1 change records before"), std::string::npos)
      << host_->output();
  EXPECT_EQ(host_->stop(SIGTERM), 0);
  ASSERT_TRUE(start_host(path));
  EXPECT_EQ(host_->output().find("offered again"), std::string::npos);
  EXPECT_TRUE(soe().empty());
}

// Record i of the 40 coils' turns is coil i % 40, at its (i / 40 + 1)-th turn.
void expect_turn_order(const std::vector<json> &events, size_t first) {
  int64_t last = 0;
  for (size_t k = 0; k < events.size(); ++k) {
    size_t i = first + k;
    ASSERT_EQ(point_of(events[k]), static_cast<int>(i % 40)) << "record " << i;
    ASSERT_EQ(events[k]["state"].get<int>(), (i / 40) % 2 == 0 ? 1 : 0) << "record " << i;
    ASSERT_GE(stamp_of(events[k]), last) << "record " << i;
    last = stamp_of(events[k]);
  }
}

// 10,000 SOE records wait with no master; masters come one after another, the host is
// killed half way: every record comes, in order, once.
TEST_F(Gateway, TenThousandRecordsWaitingReachTheMastersInOrderOnceAcrossASigkill) {
  ModbusDevice dev("tcp");
  ASSERT_TRUE(dev.ready());
  std::string path = write_station(
      station(tcp_source(dev), coils(40), "[event_store]\npath = \"events.db\"\n", 10));
  ASSERT_TRUE(start_host(path));
  ASSERT_NE(host_->wait_for("answers"), std::string::npos) << host_->output();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // a first reading is in
  ASSERT_TRUE(flip_forty(dev, 250)) << dev.command("flipped") << "\n" << host_->output();

  std::vector<json> got;
  for (int run = 0; run < 6; ++run)  // six masters, one after another
    for (const json &e : soe()) got.push_back(e);
  ASSERT_EQ(got.size(), 6u * 64 * 12);  // each master takes 64 replies of 12
  ASSERT_NE(host_->wait_for(fmt::format("device 1 SOE records before {} delivered to every "
                                        "channel",
                                        got.size())),
            std::string::npos)
      << host_->output();
  host_->stop(SIGKILL);

  ASSERT_TRUE(start_host(path));
  EXPECT_NE(host_->wait_for(fmt::format("event store: {} record(s) not yet delivered to every "
                                        "channel offered again",
                                        20000 - got.size())),
            std::string::npos)
      << host_->output();
  for (size_t before = 0; got.size() > before && got.size() < 20000;) {
    before = got.size();
    for (const json &e : soe()) got.push_back(e);
  }
  ASSERT_EQ(got.size(), 10000u);
  expect_turn_order(got, 0);
}

TEST_F(Gateway, AStoreQueueOverItsLimitDropsTheOldestCountingThem) {
  ModbusDevice dev("tcp");
  ASSERT_TRUE(dev.ready());
  std::string path = write_station(station(
      tcp_source(dev), coils(40), "[event_store]\npath = \"events.db\"\nmax_records = 100\n", 10));
  ASSERT_TRUE(start_host(path, 1));
  ASSERT_NE(host_->wait_for("answers"), std::string::npos) << host_->output();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_TRUE(flip_forty(dev, 5)) << host_->output();  // 200 of each kind, 100 too many
  ASSERT_NE(host_->wait_for("event store: 200 record(s) waiting, 200 dropped at the limit of "
                            "100 a queue"),
            std::string::npos)
      << host_->output();
  const std::string out = host_->output();
  for (const char *q : {"change", "SOE"}) {
    std::string line = fmt::format("event store: device 1 {} records over the limit of 100", q);
    EXPECT_NE(out.find(line), std::string::npos) << out;
    EXPECT_EQ(out.find(line), out.rfind(line)) << "logged more than once: " << out;
  }
  std::vector<json> newest = soe();
  ASSERT_EQ(newest.size(), 100u);
  expect_turn_order(newest, 100);

  EXPECT_EQ(host_->stop(SIGTERM), 0);
  ASSERT_TRUE(start_host(path));
  EXPECT_NE(host_->wait_for("event store: 200 record(s) dropped so far at the limit of 100 a "
                            "queue"),
            std::string::npos)
      << host_->output();
}

// The store keeps the last states read: a coil that changed while zelhost was down gives
// its records at the first reading after the start, stamped with that reading's time; one
// that did not change gives none.
TEST_F(Gateway, AChangeWhileTheHostWasDownIsReportedAtTheFirstReading) {
  ModbusDevice dev("tcp");
  ASSERT_TRUE(dev.ready());
  ASSERT_EQ(dev.command("set co 0 1 0 1"), "ok");
  std::string path =
      write_station(station(tcp_source(dev), coils(20), "[event_store]\npath = \"events.db\"\n"));
  ASSERT_TRUE(start_host(path));
  ASSERT_NE(host_->wait_for("answers"), std::string::npos) << host_->output();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // a first reading is in
  EXPECT_TRUE(soe().empty());
  EXPECT_EQ(host_->stop(SIGTERM), 0);

  ASSERT_EQ(dev.command("set co 1 1 0"), "ok");  // coil 1 on, coil 2 off; coil 0 stays on
  int64_t restarted = now_ms();
  ASSERT_TRUE(start_host(path));
  ASSERT_TRUE(eventually([&] { return teleindication().at(0).at(1) == 1; })) << host_->output();
  std::vector<json> events = soe();
  ASSERT_EQ(events.size(), 2u) << host_->output();
  EXPECT_EQ((std::tuple{point_of(events[0]), events[0]["state"].get<int>()}), (std::tuple{1, 1}));
  EXPECT_EQ((std::tuple{point_of(events[1]), events[1]["state"].get<int>()}), (std::tuple{2, 0}));
  EXPECT_GE(stamp_of(events[0]), restarted);
  std::vector<json> yc = master({"yc", "0"});
  ASSERT_EQ(yc.size(), 1u);
  EXPECT_EQ(yc[0]["reply"]["changed_yx"].size(), 1u);  // group 0
}

TEST_F(Gateway, AnEventStoreThatIsNoDatabaseIsAStartUpError) {
  std::ofstream(dir_ / "events.db") << "these are not the records you are looking for\n";
  std::string path = write_station(
      station("kind = \"modbus-tcp\"\nport = 1\n", "", "[event_store]\npath = \"events.db\"\n"));
  HostProcess host({ZELHOST_EXE, path, "--no-monitor"});
  EXPECT_EQ(host.stop(0, 10000), 1);
  EXPECT_NE(host.output().find("event store " + (dir_ / "events.db").string() +
                               ": damaged or not a database (file is not a database)"),
            std::string::npos)
      << host.output();
}

// --- a device that misbehaves ------------------------------------------------------------

// The tests' own Modbus/TCP device (fake_modbus.h), which needs nothing installed.
class HostileDevice : public GatewayHost {
 protected:
  void SetUp() override {
    GatewayHost::SetUp();
    ASSERT_NE(dev_.port(), 0);
  }
  std::string source() const {
    return "kind = \"modbus-tcp\"\nport = " + std::to_string(dev_.port()) + "\n";
  }

  zhtest::FakeModbus dev_;
};

struct BadAnswer {
  const char *what;
  zhtest::Misbehaviour bad;
  const char *logged;  // the reason in the log line
};
void PrintTo(const BadAnswer &b, std::ostream *os) { *os << b.what; }

class HostileAnswer : public HostileDevice, public ::testing::WithParamInterface<BadAnswer> {};

TEST_P(HostileAnswer, IsAFailedRequestThatLeavesThePointsNotValid) {
  dev_.set_register(0, 1000);  // 1000 * 0.5 + 3 = 503
  ASSERT_TRUE(start_host(write_station(station(source(), kPoints))));
  ASSERT_TRUE(eventually([&] { return telemetry(0).at(0) == 503; })) << host_->output();

  dev_.misbehave(GetParam().bad);
  // The first request of a poll reads the coils.
  ASSERT_NE(host_->wait_for(std::string("went away reading coils 0 to 7: ") + GetParam().logged),
            std::string::npos)
      << host_->output();
  EXPECT_EQ(telemetry(0).at(0), 0);
  EXPECT_EQ(teleindication().at(0).at(0), 0);
  // Tried again and again (every 100 to 200 ms), said once.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_EQ(telemetry(0).at(0), 0);
  EXPECT_EQ(occurrences(host_->output(), "went away"), 1u) << host_->output();
}

INSTANTIATE_TEST_SUITE_P(
    Gateway, HostileAnswer,
    ::testing::Values(
        BadAnswer{"another unit", {.unit = 0x54}, "an answer from unit 84, not unit 1"},
        BadAnswer{"another transaction", {.transaction_step = 1}, "an answer to transaction "},
        // 10 bytes 150 ms apart, with timeout_ms = 300.
        BadAnswer{"a dripped answer", {.drip_ms = 150}, "no whole answer within 300 ms"}));

TEST_F(HostileDevice, TelemetryBeyondTheWireIsSentAtItsLimitAndSaidSo) {
  const std::string points =
      "[[yc]]\nappno = 0\ngroup = 0\nsource = \"dev\"\ntable = \"holding-registers\"\n"
      "address = 0\ntype = \"int16\"\n"
      "[[yc]]\nappno = 1\ngroup = 0\norder = 1\nsource = \"dev\"\ntable = \"holding-registers\"\n"
      "address = 1\nunsigned = true\n"
      "[[yc]]\nappno = 2\ngroup = 0\norder = 2\nsource = \"dev\"\ntable = \"holding-registers\"\n"
      "address = 2\ntype = \"uint32\"\nscale = 0.001\n"
      "[[yc]]\nappno = 3\ngroup = 0\norder = 3\nsource = \"dev\"\ntable = \"holding-registers\"\n"
      "address = 4\ntype = \"int32\"\n";
  dev_.set_register(0, 5000);
  dev_.set_register(1, 5000);
  const std::string path = write_station(station(source(), points));
  ASSERT_TRUE(start_host(path, 1));
  // At start: the mapping whose values may pass the wire's limits.
  EXPECT_NE(host_->output().find(path + ":20:11: yc[1]: int16 with scale 1 and offset 0 reaches "
                                        "-32768 to 32767, beyond the wire's -2048 to 2047"),
            std::string::npos)
      << host_->output();
  // A 32-bit integer with scale 1 only: beyond 2^24 the host's float loses low bits.
  EXPECT_EQ(occurrences(host_->output(), "with scale 1: the host holds telemetry as 32-bit floats"),
            1u)
      << host_->output();
  EXPECT_NE(host_->output().find(":45:11: yc[4]: int32 with scale 1: the host holds telemetry as "
                                 "32-bit floats, exact for integers up to 16777216 only"),
            std::string::npos)
      << host_->output();
  // Not wrapped (5000 would arrive as 904): at the limit, the unsigned point at its own.
  ASSERT_TRUE(eventually([&] {
    std::vector<int> raw = telemetry(0, "raw");
    return raw.at(0) == 2047 && raw.at(1) == 4095;
  })) << host_->output();
  EXPECT_NE(host_->wait_for(":20:11: yc[1]: yc 0 of source dev: 5000 is beyond the wire's -2048 "
                            "to 2047: sent as 2047 while it is"),
            std::string::npos);
  EXPECT_NE(host_->wait_for(":28:11: yc[2]: yc 1 of source dev: 5000 is beyond the wire's 0 to "
                            "4095: sent as 4095 while it is"),
            std::string::npos);
  EXPECT_NE(host_->wait_for("at a wire limit 2 point(s) now"), std::string::npos)
      << host_->output();

  dev_.set_register(0, static_cast<uint16_t>(-3000));  // still beyond: nothing more said
  ASSERT_TRUE(eventually([&] { return telemetry(0).at(0) == -2048; }));
  dev_.set_register(0, 100);
  ASSERT_TRUE(eventually([&] { return telemetry(0).at(0) == 100; }));
  EXPECT_NE(host_->wait_for("yc 0 of source dev: 100 fits the wire again"), std::string::npos);
  EXPECT_EQ(occurrences(host_->output(), "yc 0 of source dev: "), 2u) << host_->output();
  EXPECT_EQ(telemetry(0, "raw").at(1), 4095);
}

// The driver would end a telecontrol left unanswered after YkRespTimeout = 30 s; a
// negative confirmation within kzmaster's wait of 3 s is the gateway's own.
TEST_F(HostileDevice, ASelectWhileTheDeviceIsAwayIsRefusedAtOnce) {
  ASSERT_TRUE(start_host(write_station(
      replaced(station(source(), kPoints), "YkRespTimeout = 2", "YkRespTimeout = 30"))));
  ASSERT_NE(host_->wait_for("answers"), std::string::npos) << host_->output();
  dev_.go_away();
  ASSERT_NE(host_->wait_for("went away"), std::string::npos) << host_->output();

  EXPECT_EQ(telecontrol(0, "close", 3000), 1) << host_->output();
  EXPECT_NE(host_->wait_for("telecontrol 0 close select: refused, source dev is away"),
            std::string::npos)
      << host_->output();
  EXPECT_TRUE(dev_.come_back());
  ASSERT_NE(host_->wait_for("source dev is back"), std::string::npos) << host_->output();
  EXPECT_EQ(telecontrol(0, "close", 3000), 0) << host_->output();
  EXPECT_TRUE(dev_.get_coil(5));
}

// Polled once a minute, the device leaves between two polls: the select is confirmed, and
// the execute finds it gone.
TEST_F(HostileDevice, AnExecuteThatFindsTheDeviceAwayIsRefusedAtOnce) {
  std::string text =
      replaced(station(source(), kPoints), "YkRespTimeout = 2", "YkRespTimeout = 30");
  text = replaced(replaced(text, "poll_ms = 100", "poll_ms = 60000"), "retries = 0", "retries = 1");
  ASSERT_TRUE(start_host(write_station(text)));
  ASSERT_NE(host_->wait_for("answers"), std::string::npos) << host_->output();
  dev_.go_away();

  EXPECT_EQ(telecontrol(0, "close", 3000), 1) << host_->output();
  EXPECT_NE(host_->wait_for("telecontrol 0 close execute on source dev: coil 5 on: refused, the "
                            "device is away: cannot connect"),
            std::string::npos)
      << host_->output();
}

// --check does what serving does short of reading the devices, and leaves nothing
// behind; --check --probe reads every mapped range once and names each refusal where the
// station file maps it, as serving names the first.
TEST_F(HostileDevice, CheckReadsNoDeviceAndProbeNamesEveryRefusedRange) {
  const std::string points =
      "[[yc]]\nappno = 0\ngroup = 0\ncount = 2\nsource = \"dev\"\ntable = \"holding-registers\"\n"
      "address = 998\n"
      "[[yc]]\nappno = 2\ngroup = 0\norder = 2\nsource = \"dev\"\ntable = \"holding-registers\"\n"
      "address = 1005\n";
  dev_.misbehave({.refuse_from = 999});
  const std::string path =
      write_station(station(source(), points, "[event_store]\npath = \"events.db\"\n"));
  const std::string log = (dir_ / "zelhost.log").string();
  std::ofstream(log) << "kept\n";

  HostProcess checked({ZELHOST_EXE, path, "--check", "--log-file", log});
  EXPECT_EQ(checked.stop(0), 0) << checked.output();
  EXPECT_NE(checked.output().find(path + ": station gw, 1 channel(s), driver "), std::string::npos)
      << checked.output();
  EXPECT_TRUE(dev_.taken().empty());
  EXPECT_FALSE(std::filesystem::exists(dir_ / "events.db"));
  std::ifstream in(log);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "kept\n");

  const std::string where = " (modbus-tcp 127.0.0.1:" + std::to_string(dev_.port()) + " unit 1)";
  const std::string first = "zelhost: " + path + ":21:11: yc[1].address: source \"dev\"" + where +
                            " refuses holding registers 999: exception 02 (illegal data address)";
  const std::string second = "zelhost: " + path + ":28:11: yc[2].address: source \"dev\"" + where +
                             " refuses holding registers 1005: exception 02 (illegal data address)";
  HostProcess probed({ZELHOST_EXE, path, "--check", "--probe", "--no-monitor"});
  EXPECT_EQ(probed.stop(0), 1) << probed.output();
  EXPECT_NE(probed.output().find(first + "\n"), std::string::npos) << probed.output();
  EXPECT_NE(probed.output().find(second + "\n"), std::string::npos) << probed.output();

  HostProcess served({ZELHOST_EXE, path, "--no-monitor"});
  EXPECT_EQ(served.stop(0), 1) << served.output();
  EXPECT_NE(served.output().find(first + "\n"), std::string::npos) << served.output();
}

TEST_F(HostileDevice, ProbeNamesASourceThatDoesNotAnswer) {
  dev_.go_away();
  const std::string path = write_station(station(source(), kPoints));
  HostProcess probed({ZELHOST_EXE, path, "--check", "--probe", "--no-monitor"});
  EXPECT_EQ(probed.stop(0), 1) << probed.output();
  EXPECT_NE(probed.output().find("zelhost: " + path +
                                 ":6:1: source[1]: source \"dev\" (modbus-tcp "
                                 "127.0.0.1:" +
                                 std::to_string(dev_.port()) +
                                 " unit 1) does not answer: cannot connect: connection refused"),
            std::string::npos)
      << probed.output();
}

}  // namespace
