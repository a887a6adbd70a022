// SPDX-License-Identifier: MIT
// The host's parts on their own clocks: the silence watch behind reset reason 1, the
// simulated device behind the command queue and the moving values, the monitor line that
// other tools read, the folding of repeated lines, the allow list and where drivers lie.
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include <standin/host.h>
#include <zel/zelmdi.h>

#include "allow_list.h"
#include "output.h"
#include "repeat_fold.h"
#include "silence.h"
#include "simulation.h"
#include "station.h"
#include "station_host.h"

namespace {

using standin::Command;
using standin::Family;

// --- silence -------------------------------------------------------------------------

struct SilenceCase {
  // Shown by PrintTo when a case fails; the test logic does not read it.
  const char *what;
  // Both in the same unit as the times below, milliseconds of the test's own clock. A wait of 0
  // turns the watch off, and an interval of 0 means that the wait is used again.
  int64_t wait, interval;
  // Must be in rising order and within 0 to 200: the loop compares only the next unused entry with
  // the current time, so an entry out of order would hold back all those after it.
  std::vector<int64_t> frames;  // good frames at these times (link opened at 0)
  std::vector<int64_t> resets;  // expected resets, checked each millisecond up to 200
};

// GoogleTest finds this overload by the argument's type; without it a failing case would be
// printed as the raw bytes of the struct.
void PrintTo(const SilenceCase &c, std::ostream *os) { *os << c.what; }

class Silence : public ::testing::TestWithParam<SilenceCase> {};

// Runs the watch on a counted clock, so nothing sleeps and the result does not depend on the
// machine's load.
TEST_P(Silence, ResetsAfterTheWaitThenEveryInterval) {
  const SilenceCase &c = GetParam();
  zelhost::SilenceWatch w(c.wait, c.interval);
  w.restart(0);
  std::vector<int64_t> resets;
  size_t f = 0;
  for (int64_t t = 0; t <= 200; ++t) {
    // The frame is handed over before due() is asked, so a frame in the very millisecond of a
    // reset would put that reset off.
    if (f < c.frames.size() && c.frames[f] == t) {
      w.restart(t);
      ++f;
    }
    // Asked once a millisecond, due() may say yes only once for each reset. With wait 60 and
    // interval 30 it does so at 60, 90, 120, 150 and 180; the next, at 210, lies past the end of
    // the loop.
    if (w.due(t)) resets.push_back(t);
  }
  EXPECT_EQ(resets, c.resets);
}

// In the last case the frame at 50 moves the first reset from 60 to 110. The next would follow at
// 140, but the frame at 130 replaces it with 130 + 60 = 190.
INSTANTIATE_TEST_SUITE_P(
    Parts, Silence,
    ::testing::Values(
        // No WaitSec: never.
        SilenceCase{"off", 0, 30, {}, {}},
        // WaitSec 60, ResetInterval 30.
        SilenceCase{"repeats", 60, 30, {}, {60, 90, 120, 150, 180}},
        // ResetInterval missing: the wait again.
        SilenceCase{"interval defaults to wait", 60, 0, {}, {60, 120, 180}},
        // A good frame puts the next reset a whole wait away, also after resets.
        SilenceCase{"frames restart", 60, 30, {50, 130}, {110, 190}}));

// --- simulation ------------------------------------------------------------------------

// Telecontrol 10 succeeds after 100 ms and switches yx 5 (yx number 905); 11 fails after
// 50 ms; 12 never answers. Values stay, except the counters that grow every 1000 ms.
constexpr const char *kPlant = R"(
[task]
name = "t"
handle = 3
[[yx]]
appno = 5
group = 0
[[yk]]
appno = 1
group = 0
order = 10
linked_yx = 5
delay_ms = 100
[[yk]]
appno = 2
group = 0
order = 11
delay_ms = 50
answer = "failure"
[[yk]]
appno = 3
group = 0
order = 12
answer = "none"
[[yc]]
appno = 0
group = 0
value = 7.5
[[dd]]
appno = 0
group = 0
value = 4294967295
[[yx_number]]
no = 905
appno = 5
[[yk_number]]
no = 10
appno = 1
count = 3
[[channel]]
number = 1
device = 4
transport = "tcp-server"
[simulation]
yc_period_ms = 0
yx_period_ms = 0
dd_period_ms = 1000
dd_step = 2
)";

// Keeps a host and a simulation over the same small plant. Tests move time only through
// sim_->step() and read the outcome from host_.
class Plant : public ::testing::Test {
 protected:
  // Parsing gives only the description of the plant, so the task, the device and the start values
  // are put into host_ by hand. They have to agree with kPlant: task handle 3, device 4, yx 5, and
  // point 0 of yc and dd.
  void SetUp() override {
    zelhost::StationResult r = zelhost::parse_station(kPlant, "plant.toml");
    // A fatal failure here also keeps the test body from running, so no test meets an empty sim_.
    ASSERT_TRUE(r.station) << r.error;
    station_ = *r.station;
    host_.add_task("t", 3);
    host_.add_device(4);
    host_.set_yx(3, 5, false);
    // The largest 32-bit value, so that the very first growth already wraps.
    host_.set_dd(3, 0, 4294967295u);
    host_.set_yc(3, 0, 7.5f);
    sim_ = std::make_unique<zelhost::Simulation>(host_, station_, std::vector<int>{4});
  }

  // A command as the driver queues it for telecontrol `no`.
  Command *put(int no, int operation, int ctrl) {
    zel_cmd_t rec{};
    rec.byCmdType = ZEL_CMD_TYPE_YK;
    rec.iPointNo = no;
    rec.iOperation = operation;
    rec.iCtrlValue = ctrl;
    // The address of requester_[no] is the key under which the answer is filed later, which gives
    // each telecontrol a key of its own. `no` must stay below 16.
    return host_.push_command(4, rec, &requester_[no], ZEL_CMD_STATE_QUEUED);
  }

  // Null as long as nothing is filed for this telecontrol, which is how the tests tell "not yet
  // answered" from an answer.
  const zel_ack_t *ack(Command *c, int no) {
    auto it = c->acks.find(&requester_[no]);
    return it == c->acks.end() ? nullptr : &it->second;
  }

  // Declared before sim_, as is station_, because members are destroyed in reverse order: the
  // simulation built on the two goes first.
  standin::Host host_;
  zelhost::Station station_;
  std::unique_ptr<zelhost::Simulation> sim_;
  // Only the addresses matter; the values are not read.
  int requester_[16] = {};
};

struct DeviceCase {
  const char *what;
  int no, operation;
  // Counted in milliseconds from the step that takes the command off the queue.
  int64_t answered_at;  // -1: never
  // 0 for success, 1 for failure; not compared when no answer is expected.
  int32_t result;
  bool switches;
};

void PrintTo(const DeviceCase &c, std::ostream *os) { *os << c.what; }

// WithParamInterface adds the parameter to the existing fixture, so these cases share SetUp and
// put() with the plain Plant tests.
class Device : public Plant, public ::testing::WithParamInterface<DeviceCase> {};

TEST_P(Device, AnswersAfterItsDelay) {
  const DeviceCase &c = GetParam();
  // The clock of this test begins at 1000. Telecontrol 10 with its 100 ms must therefore be
  // unanswered at 1099 and answered at 1100.
  sim_->step(1000);
  Command *cmd = put(c.no, c.operation, 1);
  sim_->step(1000);  // taken off the queue
  EXPECT_EQ(cmd->state, ZEL_CMD_STATE_SENT);
  // Five seconds stand for "never". With a delay of 0 the check for an early answer steps to 999,
  // and the answer has to come with the second step to 1000, not with the one that took the
  // command.
  int64_t delay = c.answered_at < 0 ? 5000 : c.answered_at;
  sim_->step(1000 + delay - 1);
  EXPECT_EQ(ack(cmd, c.no), nullptr) << "answered early";
  sim_->step(1000 + delay);
  if (c.answered_at < 0) {
    EXPECT_EQ(ack(cmd, c.no), nullptr);
    EXPECT_EQ(cmd->state, ZEL_CMD_STATE_SENT);
  } else {
    ASSERT_NE(ack(cmd, c.no), nullptr);
    EXPECT_EQ(ack(cmd, c.no)->iResult, c.result);
    EXPECT_EQ(cmd->state, ZEL_CMD_STATE_ANSWERED);
  }
  standin::Device *d = host_.device(4);
  // SetUp left yx 5 off, so a 1 here can come only from the executed telecontrol.
  EXPECT_EQ(host_.task_by_handle(3)->yx.at(5).state, c.switches ? 1 : 0);
  // One switch must leave exactly one record in each of the two queues. The assertions also guard
  // the indexing of records[0] below.
  ASSERT_EQ(d->changes.records.size(), c.switches ? 1u : 0u);
  ASSERT_EQ(d->soe.records.size(), c.switches ? 1u : 0u);
  if (c.switches) {
    // Records carry the mapped number from [[yx_number]], 905, and not the application number 5.
    EXPECT_EQ(d->changes.records[0].iYxNo, 905);
    EXPECT_EQ(d->soe.records[0].iYxNo, 905);
    EXPECT_EQ(d->soe.records[0].byState, 1);
  }
}

// Operation 1 is the select and 2 the execute. The [[yk_number]] run covers 10, 11 and 12, which
// makes 13 the first number without a telecontrol. Tests are named by index because GoogleTest
// allows no spaces or commas in a name.
INSTANTIATE_TEST_SUITE_P(
    Parts, Device,
    ::testing::Values(DeviceCase{"execute succeeds and switches", 10, 2, 100, 0, true},
                      DeviceCase{"select succeeds, switches nothing", 10, 1, 100, 0, false},
                      DeviceCase{"execute fails", 11, 2, 50, 1, false},
                      DeviceCase{"unanswered", 12, 2, -1, 0, false},
                      DeviceCase{"no such telecontrol: fails at once", 13, 2, 0, 1, false}),
    [](const auto &param) { return std::to_string(param.index); });

// The periods of yc and yx are 0, which holds them still. The counter passes 1000 and 2000:
// 4294967295 + 2 wraps to 1, and 1 + 2 gives 3.
TEST_F(Plant, OnlyWhatIsSwitchedOnMovesAndCountersWrap) {
  for (int64_t t = 0; t <= 2000; t += 10) sim_->step(t);
  standin::Task *t = host_.task_by_handle(3);
  EXPECT_EQ(t->yc.at(0).v, 7.5f);
  EXPECT_EQ(t->dd.at(0).v, 3u);  // two periods of 2 from the largest counter
  EXPECT_TRUE(host_.device(4)->changes.records.empty());
}

// --- monitor line --------------------------------------------------------------------------

TEST(Parts, MonitorLineHasTimeChannelDirectionHexAndDescription) {
  // The line shows local time, so the zone is fixed to make the expected text the same on every
  // machine; tzset() makes the C library take the new value. It stays set for later tests in this
  // process.
  setenv("TZ", "UTC", 1);
  tzset();
  auto t = std::chrono::system_clock::time_point(std::chrono::milliseconds(1772719629250));
  EXPECT_EQ(zelhost::monitor_line(t, 3, standin::Direction::rx,
                                  {0xEB, 0x90, 0x04, 0x00, 0xA3, 0x01, 0xA8, 0x00}, "全遥信"),
            "2026-03-05 14:07:09.250 chan=3 rx EB 90 04 00 A3 01 A8 00 | 全遥信");
  // A single byte still takes two hex digits, and an empty description keeps the separator and its
  // trailing space.
  EXPECT_EQ(zelhost::monitor_line(t, 12, standin::Direction::tx, {0x0A}, ""),
            "2026-03-05 14:07:09.250 chan=12 tx 0A | ");
}

// --- folding of repeated lines --------------------------------------------------------

struct FoldCase {
  const char *what;
  // Times must not go backwards, as each is passed on as the current time.
  std::vector<std::tuple<int, int, const char *>> lines;  // at ms, channel, text
  std::vector<std::string> written;  // "chan text", "chan *N" for a summary of N
};
void PrintTo(const FoldCase &c, std::ostream *os) { *os << c.what; }

class Fold : public ::testing::TestWithParam<FoldCase> {};

// Window 100 ms; the summaries whose window passed are looked for before every line, and
// whatever is left is written at the end.
TEST_P(Fold, WritesEachLineOnceAndCountsTheRest) {
  using zelhost::RepeatFold;
  RepeatFold fold(std::chrono::milliseconds(100));
  const RepeatFold::Clock::time_point zero{};
  std::vector<std::string> written;
  // Summaries go into the same list as the lines, so the comparison also checks where they appear
  // among them.
  auto summary = [&](const RepeatFold::Summary &s) {
    written.push_back(std::to_string(s.chanNo) + " *" + std::to_string(s.count));
  };
  for (const auto &[at, chan, text] : GetParam().lines) {
    const auto now = zero + std::chrono::milliseconds(at);
    // In the flood case the look at 150 yields "1 *2" for the lines at 50 and 99. The line at 150
    // itself is then counted and not written, and goes into the second summary with the one at
    // 240.
    for (const auto &s : fold.expired(now)) summary(s);
    std::optional<RepeatFold::Summary> before;
    // A different line on the same channel ends the run, and admit() hands back the count still
    // open through `before`. It is written first, so that "1 *2" stands ahead of "1 b".
    bool write = fold.admit(chan, spdlog::level::err, text, true, now, before);
    if (before) summary(*before);
    if (write) written.push_back(std::to_string(chan) + " " + text);
  }
  // Without this the counts of windows still open would be lost, such as the closing "1 *1" of the
  // case with two channels.
  for (const auto &s : fold.flush()) summary(s);
  EXPECT_EQ(written, GetParam().written);
}

// A run without repeats ends silently: there is no "*0" when "b" follows a single "a", nor when
// the same line returns at 200.
INSTANTIATE_TEST_SUITE_P(
    Parts, Fold,
    ::testing::Values(FoldCase{"a run, then another line",
                               {{0, 1, "a"}, {10, 1, "a"}, {20, 1, "a"}, {30, 1, "b"}},
                               {"1 a", "1 *2", "1 b"}},
                      // A flood gives one summary a window, the first once the window has passed.
                      FoldCase{
                          "a flood over windows",
                          {{0, 1, "a"}, {50, 1, "a"}, {99, 1, "a"}, {150, 1, "a"}, {240, 1, "a"}},
                          {"1 a", "1 *2", "1 *2"}},
                      FoldCase{"channels fold apart",
                               {{0, 1, "a"}, {1, 2, "a"}, {2, 1, "a"}, {3, 2, "b"}},
                               {"1 a", "2 a", "2 b", "1 *1"}},
                      FoldCase{"the same line after the window is written again",
                               {{0, 1, "a"}, {200, 1, "a"}},
                               {"1 a", "1 a"}},
                      FoldCase{"different lines are never folded",
                               {{0, 3, "a"}, {1, 3, "b"}, {2, 3, "a"}},
                               {"3 a", "3 b", "3 a"}}));

// --- who may connect ------------------------------------------------------------------

TEST(Parts, AllowListMatchesAddressesAndNetworks) {
  const struct {
    const char *network, *peer;
    bool in;
  } cases[] = {
      {"192.168.1.10", "192.168.1.10", true},
      {"192.168.1.10", "192.168.1.11", false},
      {"10.0.0.0/8", "10.255.3.4", true},
      {"10.0.0.0/8", "11.0.0.1", false},
      {"10.1.2.3/8", "10.9.9.9", true},
      {"0.0.0.0/0", "203.0.113.7", true},
      {"::1", "::1", true},
      {"fd00::/8", "fd12::1", true},
      {"fd00::/8", "fe80::1", false},
      {"10.0.0.0/8", "::ffff:10.1.1.1", true},
      {"::ffff:10.1.1.1", "10.1.1.1", true},
      {"10.0.0.0/8", "::1", false},
      {"127.0.0.1/32", "127.0.0.2", false},
  };
  for (const auto &c : cases) {
    auto net = zelhost::parse_network(c.network);
    ASSERT_TRUE(net) << c.network;
    EXPECT_EQ(zelhost::allowed({*net}, asio::ip::make_address(c.peer)), c.in)
        << c.network << " " << c.peer;
  }
  // The prefix may not exceed the address length, 32 bits or 128, and must be a number with
  // nothing after it. A host name is refused as well.
  for (const char *bad : {"", "host", "10.0.0.0/", "10.0.0.0/33", "::/129", "10.0.0.0/8x", "/8"})
    EXPECT_FALSE(zelhost::parse_network(bad)) << bad;
}

// --- driver paths ---------------------------------------------------------------------

TEST(Parts, DriverPathsAreTheStationFolders) {
  // A relative driver is joined to the station file's folder and an absolute one is left alone.
  // The "./" for a file without a folder matters because dlopen searches the system's library
  // folders for a name without a slash. The ".." is kept as written.
  const struct {
    const char *file, *driver, *path;
  } cases[] = {{"station.toml", "libm.so.6", "./libm.so.6"},
               {"etc/station.toml", "libkz_s.so", "etc/libkz_s.so"},
               {"/etc/kz/station.toml", "../lib/libkz_s.so", "/etc/kz/../lib/libkz_s.so"},
               {"station.toml", "/opt/kz/libkz_s.so", "/opt/kz/libkz_s.so"}};
  for (const auto &c : cases) {
    zelhost::Station s;
    // Only the two names are set: the path is worked out as text, and none of these files has to
    // exist.
    s.file = c.file;
    zelhost::ChannelConfig ch{};
    ch.driver = c.driver;
    EXPECT_EQ(zelhost::driver_path(s, ch), c.path) << c.file << " " << c.driver;
  }
}

}  // namespace
