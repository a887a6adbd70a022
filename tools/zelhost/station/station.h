// SPDX-License-Identifier: MIT
// A station as the station file describes it, fully expanded and checked: one or more
// outstations, each a task with its attributes, the points of the four families, the
// number maps, the channels and the simulation. Everything here has passed the range and
// duplicate checks of the reader, so the host can build the stand-in platform from it
// without further tests.
#ifndef ZELHOST_STATION_H
#define ZELHOST_STATION_H

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include <standin/host.h>

#include "station/allow_list.h"
#include "station/point_source.h"

namespace zelhost {

// What the simulated device answers to a telecontrol command.
enum class Answer { success, failure, none };

struct Point {
  int appno;                  // negative: configured, but skipped by the driver
  int group;                  // -1: in no group, skipped by the driver
  int order;                  // order in group; for yk the telecontrol number of requests
  double value = 0;           // initial value (yx: 0 or 1)
  std::optional<int> linked;  // yk: application number of the yx point it switches
  int delay_ms = 200;         // yk: time the device takes to answer
  Answer answer = Answer::success;
  std::optional<PointSource> source;  // read from (yk: written to) a field device
  bool fixed = false;                 // keeps its value; the simulation leaves it alone
  int line = 0;                       // where it came from, for messages
};

struct Attribute {
  std::string key;
  int32_t value;
};

struct Task {
  std::string name;  // GBK, as the driver prints it
  uint32_t handle = 1;
  std::vector<Attribute> attributes;  // file order
  int line = 0;
};

enum class TransportKind { tcp_server, tcp_client, serial };
enum class Parity { none, even, odd };

struct Transport {
  TransportKind kind = TransportKind::tcp_server;
  std::string address = "127.0.0.1";  // tcp: listen or connect address
  int port = 20480;
  std::vector<Network> allow;    // tcp-server: masters that may connect; empty: any
  int write_timeout_ms = 10000;  // tcp: a master that leaves replies unread longer is dropped
  int reconnect_min_ms = 500;    // tcp-client back-off, doubling up to the maximum
  int reconnect_max_ms = 10000;
  std::string device;  // serial
  int baud = 9600;
  int data_bits = 8;
  Parity parity = Parity::none;
  int stop_bits = 1;
};

struct ChannelConfig {
  int number;
  int device;
  std::string driver;  // empty: the driver installed beside zelhost
  int tick_ms = 10;
  Transport transport;
  int line = 0;
};

enum class Motion { walk, sine, none };

// How the telemetry points that a rule selects move.
struct MotionRule {
  std::optional<int> appno;  // exactly one of appno and group selects the points
  std::optional<int> group;
  Motion motion = Motion::walk;
  double step = 1.0;  // walk: largest change per period
  double min = 0.0, max = 4095.0;
  double amplitude = 100.0;  // sine: around the initial value
  double period_s = 60.0;
  int line = 0;
};

struct SimulationConfig {
  bool enabled = true;
  uint32_t seed = 1;
  int yc_period_ms = 1000;        // 0: telemetry stays put
  int yx_period_ms = 5000;        // one teleindication change per period; 0: none
  int dd_period_ms = 1000;        // 0: counters stay put
  uint32_t dd_step = 1;           // counts added per period
  std::vector<MotionRule> rules;  // first matching rule wins; unmatched points walk
};

// One entry of a number map: the yx number of change and SOE records for an application
// number, or the telecontrol number that commands carry for one.
struct NumberPair {
  int no;
  int appno;
  int line = 0;
};

// One outstation: a task with its own point database, served on its channels.
struct Outstation {
  Task task;
  std::vector<Point> points[4];  // by standin::Family
  std::vector<NumberPair> yx_numbers;
  std::vector<NumberPair> yk_numbers;
  std::vector<ChannelConfig> channels;
  SimulationConfig simulation;
  std::vector<SourceConfig> sources;
  std::string event_store;  // SQLite file of the pending change and SOE records; empty: none
  // Records the store keeps per device and queue at the most; beyond, the oldest go. The
  // default holds a day of an input that changes ten times a second (864,000).
  int64_t event_store_limit = 1000000;
};

// The station is its first outstation (the file's top-level [task], or else the first
// of its [[outstation]] tables) with the others beside it, every `count` expanded.
struct Station : Outstation {
  std::string file;                                    // as given, for messages
  standin::ClockZone clock = standin::ClockZone::utc;  // station_clock: "utc" or "local"
  std::vector<Outstation> others;                      // in file order
};

inline const std::vector<Point> &points(const Outstation &s, standin::Family f) {
  return s.points[static_cast<int>(f)];
}

// Every outstation of the station: the station itself first.
template <typename S>
auto outstations(S &s) {
  using O = std::conditional_t<std::is_const_v<S>, const Outstation, Outstation>;
  std::vector<O *> all{&s};
  for (O &o : s.others) all.push_back(&o);
  return all;
}

// The outcome of reading a station file: the station, or one message naming the file,
// line, column, field and what was expected.
struct StationResult {
  std::optional<Station> station;
  std::string error;
};

// What the file is read for: a station to serve needs channels in every outstation; a
// master (kzmaster check and load) reads it for the points and the channels there are.
enum class StationUse { serve, master };

// The memory a station may take unless told otherwise (station_memory.h): well above the
// largest station measured (the scale benchmark's 9,900 copies of the example station,
// about 0.9 GB), below what a small machine has. A station above it is refused while it
// is read, before it is built.
constexpr uint64_t kDefaultMemoryLimit = uint64_t{2} << 30;

StationResult read_station_file(const std::string &path, StationUse use = StationUse::serve,
                                uint64_t memory_limit = kDefaultMemoryLimit);
// The same for text already in memory; `name` stands for the file in messages.
StationResult parse_station(const std::string &text, const std::string &name,
                            StationUse use = StationUse::serve,
                            uint64_t memory_limit = kDefaultMemoryLimit);

}  // namespace zelhost

#endif  // ZELHOST_STATION_H
