// SPDX-License-Identifier: MIT
// The station file reader: the bundled example, what it expands runs into, what it lets
// through for the driver to skip, and one clear message for each kind of broken file.
#include <string>

#include <gtest/gtest.h>

#include "broken_station.h"
#include "station/station.h"
#include "station/station_memory.h"

namespace {

using standin::Family;
using zelhost::parse_station;
using zelhost::Point;
using zelhost::read_station_file;
using zhtest::Broken;
using zhtest::BrokenFile;

constexpr const char *kTask = "[task]\nname = \"t\"\nhandle = 1\n";
constexpr const char *kChannel =
    "[[channel]]\nnumber = 1\ndevice = 1\ntransport = \"tcp-server\"\nport = 0\n";

// Puts the channel after the middle, so that errors in the middle keep their lines however long it
// is. The middle has to end with a line break.
std::string valid(const std::string &middle) { return kTask + middle + kChannel; }

std::string channel(const std::string &transport, const std::string &keys) {
  return kTask + std::string("[[channel]]\nnumber = 1\ndevice = 1\ntransport = \"") + transport +
         "\"\n" + keys;
}

// The expected numbers are read off the example file; a change to its points, attributes or
// channel belongs here as well.
TEST(StationFile, TheExampleStationParsesIntoItsPointDatabase) {
  zelhost::StationResult r = read_station_file(ZELHOST_EXAMPLE_SOURCE);
  ASSERT_TRUE(r.station) << r.error;
  const zelhost::Station &s = *r.station;
  // Three groups of 32 from one run, then the two points the driver skips.
  const auto &yc = points(s, Family::yc);
  // 98 is 3 * 32 + 2. The assertion guards the indices used below.
  ASSERT_EQ(yc.size(), 98u);
  // The last point of the run: 95 = 2 * 32 + 31, so group 2, order 31.
  EXPECT_EQ((std::tuple{yc[95].appno, yc[95].group, yc[95].order}), (std::tuple{95, 2, 31}));
  // The reader keeps these two as written instead of dropping them, which leaves the skipping to
  // the driver.
  EXPECT_EQ(yc[96].appno, -1);
  EXPECT_EQ(yc[97].group, -1);
  EXPECT_EQ(points(s, Family::yx).size(), 36u);
  EXPECT_EQ(points(s, Family::dd).size(), 32u);
  const auto &yk = points(s, Family::yk);
  ASSERT_EQ(yk.size(), 4u);
  // linked is optional and holds the application number of a yx point, not an index into the yx
  // points.
  EXPECT_EQ((std::tuple{yk[1].order, *yk[1].linked}), (std::tuple{1, 33}));
  EXPECT_EQ(yk[3].answer, zelhost::Answer::none);
  ASSERT_EQ(s.task.attributes.size(), 4u);
  EXPECT_EQ(s.task.attributes[2].key, "WaitSec");
  // One number for each of the 36 yx points, from the file's own maps; a file without maps leaves
  // this list empty, as the next test shows.
  EXPECT_EQ(s.yx_numbers.size(), 36u);
  EXPECT_EQ(s.yk_numbers[3].no, 103);
  ASSERT_EQ(s.channels.size(), 1u);
  EXPECT_EQ(s.channels[0].transport.address, "127.0.0.1");
  EXPECT_EQ(s.channels[0].transport.port, 20480);
  EXPECT_TRUE(s.simulation.enabled);
}

// The keys are picked so that sorting would show: by name they would come out as Alpha, Mid, Zeta.
// The run starts at order 14 with two points a group, so its third point opens group 5 and goes
// back to order 14, where the run began, not to 0.
TEST(StationFile, AttributesKeepFileOrderAndRunsWrapIntoGroups) {
  zelhost::StationResult r = parse_station(
      "[task]\nname = \"t\"\nhandle = 1\n[task.attributes]\nZeta = 1\nAlpha = -2\nMid = 3\n"
      "[[dd]]\nappno = 10\ngroup = 4\norder = 14\ncount = 4\nper_group = 2\n" +
          std::string(kChannel),
      "t.toml");
  ASSERT_TRUE(r.station) << r.error;
  std::vector<std::string> keys;
  for (auto &a : r.station->task.attributes) keys.push_back(a.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"Zeta", "Alpha", "Mid"}));
  std::vector<std::tuple<int, int, int>> got;
  // The application number counts on over the change of group, from 10 to 13.
  for (const Point &p : points(*r.station, Family::dd)) got.emplace_back(p.appno, p.group, p.order);
  EXPECT_EQ(got, (std::vector<std::tuple<int, int, int>>{
                     {10, 4, 14}, {11, 4, 15}, {12, 5, 14}, {13, 5, 15}}));
  // Without maps, numbers are the application numbers.
  EXPECT_TRUE(r.station->yx_numbers.empty());
}

// The first two points would clash twice over if they were checked: they share the number -1 and
// also group 0, order 0. The last two have numbers of their own and share just the position, which
// group -1 takes out of the check.
TEST(StationFile, AcceptsWhatTheDriverIsMeantToSkip) {
  // A negative application number and group -1, twice each: they clash with nothing.
  zelhost::StationResult r =
      parse_station(valid("[[yx]]\nappno = -1\ngroup = 0\n[[yx]]\nappno = -1\ngroup = 0\n"
                          "[[yx]]\nappno = 3\ngroup = -1\n[[yx]]\nappno = 4\ngroup = -1\n"),
                    "t.toml");
  ASSERT_TRUE(r.station) << r.error;
  // Equal points are not merged: four tables give four points.
  EXPECT_EQ(points(*r.station, Family::yx).size(), 4u);
}

// A template outstation repeated: what every copy counts up, and what stays.
constexpr const char *kRegion = R"(
[simulation]
seed = 7
[task]
name = "top"
handle = 1
[[channel]]
number = 1
device = 1
transport = "tcp-server"
port = 20000
count = 2
[[outstation]]
count = 3
[outstation.task]
name = "rtu-{i}"
handle = 100
[[outstation.yc]]
appno = 0
group = 0
count = 4
[[outstation.channel]]
number = 10
device = 10
transport = "tcp-server"
port = 30000
count = 2
[[outstation.channel]]
number = 50
device = 50
transport = "tcp-client"
address = "127.0.0.1"
port = 40000
[[outstation.channel]]
number = 70
device = 70
transport = "tcp-server"
port = 0
)";

// A channel table moves on by its own count from copy to copy, which keeps the copies apart. For
// the last copy, k = 2, the run starts at 10 + 2 * 2 = 14 on port 30004, while the single client
// channel is number 52 on port 40002.
TEST(StationFile, RunsOfChannelsAndOutstationsCountUpWithoutOverlap) {
  zelhost::StationResult r = parse_station(kRegion, "region.toml");
  ASSERT_TRUE(r.station) << r.error;
  const zelhost::Station &s = *r.station;
  std::vector<std::tuple<int, int, int>> top;
  for (const auto &c : s.channels) top.emplace_back(c.number, c.device, c.transport.port);
  EXPECT_EQ(top, (std::vector<std::tuple<int, int, int>>{{1, 1, 20000}, {2, 2, 20001}}));
  // The [task] at the top is the station itself, so all three copies are in others. The indexing
  // below needs the size to be right.
  ASSERT_EQ(s.others.size(), 3u);
  for (int k = 0; k < 3; ++k) {
    const zelhost::Outstation &o = s.others[static_cast<size_t>(k)];
    EXPECT_EQ(o.task.name, "rtu-" + std::to_string(k));
    // The handle counts up by itself, whereas the name changes through the {i} in it.
    EXPECT_EQ(o.task.handle, 100u + static_cast<unsigned>(k));
    EXPECT_EQ(points(o, Family::yc).size(), 4u);
    // Copy 0 has the top level's own seed, 7; the next two have 8 and 9.
    EXPECT_EQ(o.simulation.seed, 7u + static_cast<unsigned>(k)) << "the top level's, counted up";
    std::vector<std::tuple<int, int, int>> got;
    for (const auto &c : o.channels) got.emplace_back(c.number, c.device, c.transport.port);
    // The run of two takes two numbers a copy; the single channels one; port 0 stays 0.
    EXPECT_EQ(got, (std::vector<std::tuple<int, int, int>>{{10 + 2 * k, 10 + 2 * k, 30000 + 2 * k},
                                                           {11 + 2 * k, 11 + 2 * k, 30001 + 2 * k},
                                                           {50 + k, 50 + k, 40000 + k},
                                                           {70 + k, 70 + k, 0}}));
  }
}

// A task name is measured as the copy has it, "{i}" replaced; the top level's task is no
// copy and keeps "{i}" as written.
TEST(StationFile, TaskNamesAreMeasuredWithTheIndexInThem) {
  // As written this is 61 + 3 = 64 bytes, one above the limit of 63. An index of one digit makes
  // it 62 bytes, two digits 63, three digits 64.
  const std::string name = std::string(61, 'a') + "{i}";
  // There is no [task] at the top, so copy 0 becomes the station and the remaining copies go into
  // others.
  const auto copies = [&](int count) {
    return "[[outstation]]\ncount = " + std::to_string(count) + "\n[outstation.task]\nname = \"" +
           name + "\"\nhandle = 1\n[[outstation.channel]]\nnumber = 1\ndevice = 1\n" +
           "transport = \"tcp-server\"\nport = 0\n";
  };
  // Indices 0 to 99: the longest name has 61 + 2 = 63 bytes and just fits.
  zelhost::StationResult r = parse_station(copies(100), "t.toml");
  ASSERT_TRUE(r.station) << r.error;
  EXPECT_EQ(r.station->task.name, std::string(61, 'a') + "0");
  EXPECT_EQ(r.station->others.back().task.name, std::string(61, 'a') + "99");
  // One copy more brings index 100 and with it a name of 64 bytes.
  r = parse_station(copies(101), "t.toml");
  EXPECT_NE(r.error.find("expected task names of at most 63 bytes, copy 100 is named " +
                         std::string(61, 'a') + "100"),
            std::string::npos)
      << r.error;
  // Outside a copy {i} counts as three plain characters, so the same name is too long.
  r = parse_station("[task]\nname = \"" + name + "\"\nhandle = 1\n" + kChannel, "t.toml");
  EXPECT_EQ(r.error, "t.toml:2:8: task.name: expected a name of 1 to 63 bytes");
}

// With no [task] at the top the first copy takes the station's place, and just the second is in
// others. Code that goes through the outstations therefore has to look at the station itself and
// at others.
TEST(StationFile, OutstationsAloneMakeTheStation) {
  zelhost::StationResult r = parse_station(
      "[[outstation]]\ncount = 2\n[outstation.task]\nname = \"a\"\nhandle = 5\n"
      "[[outstation.channel]]\nnumber = 1\ndevice = 1\ntransport = \"tcp-server\"\nport = 0\n",
      "t.toml");
  ASSERT_TRUE(r.station) << r.error;
  EXPECT_EQ(r.station->task.handle, 5u);
  ASSERT_EQ(r.station->others.size(), 1u);
  // This is copy 1, so its channel number is 1 + 1 = 2.
  EXPECT_EQ(r.station->others[0].channels[0].number, 2);
}

// An outstation of 14,336 points (yc, yx and dd, every group full) on one channel, `count`
// times: some 400 bytes.
std::string copies_of_full_outstation(int count) {
  return "[[outstation]]\ncount = " + std::to_string(count) +
         "\n[outstation.task]\nname = \"rtu-{i}\"\nhandle = 1\n"
         "[[outstation.yc]]\nappno = 0\ngroup = 0\ncount = 8192\nper_group = 32\n"
         "[[outstation.yx]]\nappno = 0\ngroup = 0\ncount = 2048\nper_group = 8\n"
         "[[outstation.dd]]\nappno = 0\ngroup = 0\ncount = 4096\nper_group = 16\n"
         "[[outstation.channel]]\nnumber = 1\ndevice = 1\ntransport = \"tcp-server\"\n"
         "port = 0\n";
}

// A few bytes that ask for more memory than the limit are refused while the file is
// read, before the parts are made, with the estimate; for kzmaster's reading too.
TEST(StationFile, AStationAboveTheMemoryLimitIsRefusedBeforeItIsBuilt) {
  // Runs of number pairs and of channels are charged before they are made: under a small
  // limit, so that the runs made before the refusal stay small too.
  constexpr uint64_t kSmall = uint64_t{64} << 20;
  // 2000 * 32768 is over 65 million pairs. The refusal is expected at the 11th table, with 11 *
  // 32768 = 360448 pairs charged, so the tables after it do not matter.
  std::string many_maps = kTask;
  for (int k = 0; k < 2000; ++k)  // each run of number pairs stays in range; their sum does not
    many_maps += "[[yx_number]]\nno = 0\nappno = 0\ncount = 32768\n";
  many_maps += kChannel;
  // Both runs take the numbers 0 to 65535. The error expected is the one about memory at
  // channel[1], the first run, and not the duplicate numbers, so the charge has to come before
  // that check.
  std::string many_channels;
  for (int k = 0; k < 2; ++k)  // numbers are found twice only once all are read
    many_channels +=
        "[[channel]]\nnumber = 0\ndevice = 0\ntransport = \"tcp-server\"\nport = 0\n"
        "count = 65536\n";
  // said is a piece of the message. The first row pins the position and the totals, 2000 * 14336 =
  // 28672000 points; the second repeats the text for a master and asks for less of the wording.
  const struct {
    const char *what;
    std::string text;
    zelhost::StationUse use;
    uint64_t limit;
    const char *said;
  } cases[] = {
      {"2,000 copies of 14,336 points", copies_of_full_outstation(2000), zelhost::StationUse::serve,
       zelhost::kDefaultMemoryLimit,
       "bad.toml:2:9: outstation[1].count: expected a station of at most 2.0 GB of memory; with "
       "this it needs about 9.7 GB (2000 outstation(s), 28672000 points, 2000 channel(s) so far)"},
      {"the same read by a master", copies_of_full_outstation(2000), zelhost::StationUse::master,
       zelhost::kDefaultMemoryLimit, "outstation[1].count: expected a station of at most 2.0 GB"},
      {"runs of number pairs", many_maps, zelhost::StationUse::serve, kSmall,
       "yx_number[11].count: expected a station of at most 64 MB of memory; with this it needs "
       "about 64 MB (1 outstation(s), 0 points, 360448 number pairs, 0 channel(s) so far)"},
      {"runs of channels", kTask + many_channels, zelhost::StationUse::serve, kSmall,
       "channel[1].count: expected a station of at most 64 MB"},
  };
  // Keeps the test to its point: the text stays tiny while what it asks for is about 9.7 GB.
  ASSERT_LT(copies_of_full_outstation(2000).size(), 400u);
  for (const auto &c : cases) {
    zelhost::StationResult r = parse_station(c.text, "bad.toml", c.use, c.limit);
    EXPECT_FALSE(r.station) << c.what;
    EXPECT_NE(r.error.find(c.said), std::string::npos) << c.what << ": " << r.error;
    // The hint is expected in each row, the master's included.
    EXPECT_NE(r.error.find("zelhost --max-memory raises the limit"), std::string::npos) << c.what;
  }
  // A larger limit lets a station through that a smaller one refuses.
  std::string text = copies_of_full_outstation(20);
  EXPECT_FALSE(parse_station(text, "t.toml", zelhost::StationUse::serve, kSmall).station);
  zelhost::StationResult r =
      parse_station(text, "t.toml", zelhost::StationUse::serve, uint64_t{256} << 20);
  ASSERT_TRUE(r.station) << r.error;
  // The first of the 20 copies is the station itself.
  EXPECT_EQ(r.station->others.size(), 19u);
}

// The estimate of what was built is what the reader charged, and the scale benchmark's
// station (9,900 copies of the example station) stays within the default limit.
TEST(StationFile, TheMemoryEstimateCountsTheBuiltParts) {
  // size_of counts the station together with its others, so three copies make three outstations
  // although others holds two.
  zelhost::StationResult r = parse_station(copies_of_full_outstation(3), "t.toml");
  ASSERT_TRUE(r.station) << r.error;
  zelhost::StationSize n = zelhost::size_of(*r.station);
  EXPECT_EQ(n.outstations, 3u);
  EXPECT_EQ(n.points, 3u * 14336u);
  EXPECT_EQ(n.channels, 3u);
  // The default maps of yx and yk, made from the points, are in the points' figure.
  zelhost::StationResult example = read_station_file(ZELHOST_EXAMPLE_SOURCE);
  ASSERT_TRUE(example.station) << example.error;
  // times() scales the figures of one station, so 9,900 copies are weighed without being built.
  // The example's 98 + 36 + 32 + 4 = 170 points come to 1,683,000.
  EXPECT_LT(zelhost::size_of(*example.station).times(9900).bytes(), zelhost::kDefaultMemoryLimit);
}

// The fixture comes from a shared header, so this body also runs for the rows that the gateway's
// test adds. The error is compared whole: a change in its wording, its list of keys or its
// position breaks a row. A refused file must give no station at all, not the part read so far.
TEST_P(BrokenFile, GetsItsOneClearMessage) {
  zelhost::StationResult r = parse_station(GetParam().text, "bad.toml");
  EXPECT_FALSE(r.station);
  EXPECT_EQ(r.error, GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    StationFile, BrokenFile,
    ::testing::Values(
        Broken{"not TOML at all", "[task\n",
               "bad.toml:1:6: Error while parsing table header: expected ']', saw '\\n'"},
        Broken{"a key given twice", valid("[[yc]]\nappno = 1\nappno = 2\n"),
               "bad.toml:6:9: Error while parsing key-value pair: cannot redefine existing integer "
               "'appno'"},
        Broken{"no task", kChannel,
               "bad.toml:1:1: task: missing; expected a [task] table with name and handle"},
        Broken{"task handle below 0", "[task]\nname = \"t\"\nhandle = -1\n" + std::string(kChannel),
               "bad.toml:3:10: task.handle: expected an integer from 0 to 4294967295, got -1"},
        Broken{"attribute not an integer", valid("[task.attributes]\nYkLifeCycle = \"60\"\n"),
               "bad.toml:5:15: task.attributes.YkLifeCycle: expected an integer from -2147483648 "
               "to 2147483647, got a string"},
        Broken{"unknown top-level key", valid("[[channels]]\nnumber = 2\n"),
               "bad.toml:4:3: channels: unknown key; expected one of channel, dd, event_store, "
               "outstation, simulation, source, station_clock, task, yc, yk, yk_number, yx, "
               "yx_number"},
        Broken{"unknown channel key", kTask + std::string(kChannel) + "prot = 1\n",
               "bad.toml:9:1: channel[1].prot: unknown key; expected one of address, allow, "
               "count, device, driver, number, port, tick_ms, transport, write_timeout_ms"},
        Broken{"misspelt required key", valid("[[yc]]\nappno = 1\ngrup = 0\n"),
               "bad.toml:6:1: yc[1].grup: unknown key; did you mean group?"},
        Broken{"port out of range", channel("tcp-server", "port = 70000\n"),
               "bad.toml:8:8: channel[1].port: expected an integer from 0 to 65535, got 70000"},
        Broken{"unknown transport", channel("udp", "port = 1\n"),
               "bad.toml:7:13: channel[1].transport: expected one of \"tcp-server\" \"tcp-client\" "
               "\"serial\", got \"udp\""},
        Broken{"yc order beyond the 32 positions",
               valid("[[yc]]\nappno = 1\ngroup = 0\norder = 32\n"),
               "bad.toml:7:9: yc[1].order: expected an integer from 0 to 31, got 32"},
        Broken{"run beyond the 8 yx positions", valid("[[yx]]\nappno = 1\ngroup = 0\ncount = 9\n"),
               "bad.toml:7:9: yx[1].count: expected orders up to 7, the run reaches 8"},
        Broken{"group below -1", valid("[[yc]]\nappno = 1\ngroup = -2\n"),
               "bad.toml:6:9: yc[1].group: expected an integer from -1 to 255, got -2"},
        Broken{"application number given twice",
               valid("[[yx]]\nappno = 1\ngroup = 0\n[[yx]]\nappno = 1\ngroup = 1\n"),
               "bad.toml:7:1: yx: application number 1 is already given at line 4"},
        Broken{"group and order given twice",
               valid("[[dd]]\nappno = 1\ngroup = 0\n[[dd]]\nappno = 2\ngroup = 0\n"),
               "bad.toml:7:1: dd: group 0 order 0 is already given at line 4"},
        Broken{"telecontrol number in two groups",
               valid("[[yk]]\nappno = 1\ngroup = 0\norder = 3\n"
                     "[[yk]]\nappno = 2\ngroup = 1\norder = 3\n"),
               "bad.toml:8:1: yk: telecontrol number 3 is already given at line 4"},
        Broken{"linked to no yx point", valid("[[yk]]\nappno = 1\ngroup = 0\nlinked_yx = 9\n"),
               "bad.toml:4:1: yk.linked_yx: expected the application number of a yx point, got 9"},
        Broken{"channel number twice", kTask + std::string(kChannel) + kChannel,
               "bad.toml:9:1: channel.number: channel 1 is already given at line 4"},
        Broken{"serial without a path", channel("serial", "baud = 9600\n"),
               "bad.toml:4:1: channel[1].path: missing; expected a string"},
        Broken{"serial at an odd baud rate",
               channel("serial", "path = \"/dev/null\"\nbaud = 1000\n"),
               "bad.toml:9:8: channel[1].baud: expected one of 1200 2400 4800 9600 19200 38400 "
               "57600 115200 230400, got 1000"},
        Broken{"serial at 1.5 stop bits",
               channel("serial", "path = \"/dev/null\"\nstop_bits = 1.5\n"),
               "bad.toml:9:13: channel[1].stop_bits: expected 1 or 2 (a serial port here has no "
               "setting for 1.5 stop bits), got 1.5"},
        Broken{"address not numeric", channel("tcp-client", "address = \"localhost\"\nport = 1\n"),
               "bad.toml:8:11: channel[1].address: expected an IPv4 or IPv6 address, got "
               "\"localhost\""},
        Broken{"simulation rule for no point",
               valid("[simulation]\n[[simulation.yc]]\ngroup = 9\n"),
               "bad.toml:5:1: simulation.yc: expected an appno or group of a configured yc point"},
        // Numbers that skip the duplicate checks do not skip the bound on points.
        Broken{"more points than a family may have",
               valid("[[yc]]\nappno = -32768\ngroup = 0\ncount = 8192\nper_group = 32\n"
                     "[[yc]]\nappno = -24576\ngroup = 0\ncount = 8192\nper_group = 32\n"
                     "[[yc]]\nappno = -16384\ngroup = 0\ncount = 8192\nper_group = 32\n"
                     "[[yc]]\nappno = -8192\ngroup = 0\ncount = 8192\nper_group = 32\n"
                     "[[yc]]\nappno = -1\ngroup = -1\n"),
               "bad.toml:25:9: yc[5].appno: expected at most 32768 yc points in an outstation, "
               "the run brings them to 32769"},
        Broken{"allow not a list", channel("tcp-server", "allow = \"10.0.0.1\"\n"),
               "bad.toml:8:9: channel[1].allow: expected a list of addresses or networks, such as "
               "[\"10.0.0.0/8\"]"},
        Broken{"allow with a prefix beyond the address",
               channel("tcp-server", "allow = [\"::1\", \"10.0.0.0/33\"]\n"),
               "bad.toml:8:9: channel[1].allow: expected a list of addresses or networks, such as "
               "[\"10.0.0.0/8\"], got \"10.0.0.0/33\""},
        Broken{"allow on a client", channel("tcp-client", "port = 1\nallow = [\"::1\"]\n"),
               "bad.toml:9:1: channel[1].allow: unknown key; expected one of address, count, "
               "device, driver, number, port, reconnect_max_ms, reconnect_min_ms, tick_ms, "
               "transport, write_timeout_ms"},
        Broken{"no channel", kTask,
               "bad.toml:1:1: channel: missing; expected at least one [[channel]]"},
        Broken{"a serial line repeated", channel("serial", "path = \"/dev/ttyS0\"\ncount = 2\n"),
               "bad.toml:9:9: channel[1].count: expected 1 for a serial channel: its path cannot "
               "count up"},
        Broken{"a run of channels beyond the last port",
               channel("tcp-server", "port = 65535\ncount = 2\n"),
               "bad.toml:9:9: channel[1].count: expected ports up to 65535, the run reaches 65536"},
        Broken{"copies of an outstation beyond the last channel number",
               "[[outstation]]\ncount = 3\n[outstation.task]\nname = \"t\"\nhandle = 1\n"
               "[[outstation.channel]]\nnumber = 65534\ndevice = 1\ntransport = \"tcp-server\"\n",
               "bad.toml:2:9: outstation[1].count: expected channel numbers up to 65535, the run "
               "reaches 65536"},
        Broken{"two outstations of one task handle",
               valid("[[outstation]]\n[outstation.task]\nname = \"u\"\nhandle = 1\n"
                     "[[outstation.channel]]\nnumber = 2\ndevice = 2\ntransport = \"serial\"\n"
                     "path = \"/dev/null\"\n"),
               "bad.toml:5:1: task.handle: task handle 1 is already given at line 1"},
        Broken{
            "a channel of an outstation clashes with the top level's",
            valid("[[outstation]]\n[outstation.task]\nname = \"u\"\nhandle = 2\n"
                  "[[outstation.channel]]\nnumber = 1\ndevice = 2\ntransport = \"tcp-server\"\n"),
            "bad.toml:8:1: channel.number: channel 1 is already given at line 12"},
        Broken{
            "a device of an outstation is the top level's",
            valid("[[outstation]]\n[outstation.task]\nname = \"u\"\nhandle = 2\n"
                  "[[outstation.channel]]\nnumber = 2\ndevice = 1\ntransport = \"tcp-server\"\n"),
            "bad.toml:8:1: channel.device: device 1 is another outstation's, at line 12"},
        Broken{"an outstation without a task", valid("[[outstation]]\ncount = 2\n"),
               "bad.toml:4:1: outstation[1].task: missing; expected a [task] table with name and "
               "handle"}),
    kztest::CaseName());

}  // namespace
