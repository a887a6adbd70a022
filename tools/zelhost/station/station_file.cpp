// SPDX-License-Identifier: MIT
// The station file reader: TOML in, a complete Station out, or the first error.
//
// Ranges are those the driver can serve: application numbers fit its signed 16 bits,
// groups are the 0 to 255 that a request can name, orders stay below the positions a
// reply carries (yc 32, yx 8, dd 16, yk 256 telecontrol numbers). A negative application
// number and the group -1 are accepted: the driver is meant to see and skip them.
#include <asio/ip/address.hpp>
#include <fmt/format.h>

#include "station/regular_file.h"
#include "station/station.h"
#include "station/station_checks.h"
#include "station/station_copies.h"
#include "station/station_fields.h"
#include "station/station_memory.h"
#include "station/station_sources.h"

namespace zelhost {

namespace {

using standin::Family;

constexpr int kMaxOrder[4] = {31, 7, 255, 15};  // by Family
constexpr int kMaxAppno = 32767;
// Points a family may have, whatever their numbers: as many as there are application
// numbers the driver serves. Runs of negative numbers pass the duplicate checks, and
// without this bound a few lines of a file would become millions of points.
constexpr std::size_t kMaxPointsPerFamily = 32768;
constexpr std::size_t kMaxStationFileBytes = 4 << 20;

// The running estimate of the station's memory, charged before each part is made
// (station_memory.h).
class Budget {
 public:
  explicit Budget(uint64_t limit) : limit_(limit) {}

  // Fails at the key when the part would take the estimate above the limit.
  void charge(const Fields &f, std::string_view key, const StationSize &part) {
    StationSize after = used_;
    after += part;
    if (after.bytes() <= limit_) {
      used_ = after;
      return;
    }
    std::string numbers =
        after.numbers ? fmt::format("{} number pairs, ", after.numbers) : std::string();
    f.fail(key, fmt::format("expected a station of at most {} of memory; with this it needs "
                            "about {} ({} outstation(s), {} points, {}{} channel(s) so far), "
                            "and zelhost --max-memory raises the limit",
                            memory_text(limit_), memory_text(after.bytes()), after.outstations,
                            after.points, numbers, after.channels));
  }

 private:
  uint64_t limit_;
  StationSize used_;
};

// The task of an outstation; the name is returned as written (UTF-8), for copies that
// put their index into it. In an [[outstation]] (`copied`) a name with "{i}" is measured
// once the index is in it, copy by copy (station_copies.h).
std::string read_task(const std::string &file, Fields &top, Outstation &s, bool copied) {
  const toml::table *t = top.table("task");
  if (!t) top.fail("task", "missing; expected a [task] table with name and handle");
  Fields task(file, *t, top.field("task"));
  s.task.line = task.line();
  std::string name = task.text("name");
  s.task.name = standin::utf8_to_gbk(name);
  bool indexed = copied && name.find("{i}") != std::string::npos;
  if (s.task.name.empty() || (!indexed && s.task.name.size() > 63))
    task.fail("name", "expected a name of 1 to 63 bytes");
  s.task.handle = static_cast<uint32_t>(task.integer("handle", 0, UINT32_MAX));
  if (const toml::table *a = task.table("attributes")) {
    Fields attrs(file, *a, task.field("attributes"));
    // Tables do not keep their order; the keys' positions in the file do.
    std::vector<std::pair<toml::source_position, std::string>> keys;
    for (auto &&[key, node] : *a) keys.emplace_back(key.source().begin, key.str());
    std::sort(keys.begin(), keys.end());
    if (keys.size() > 256) attrs.fail("", "expected at most 256 attributes");
    for (auto &[pos, key] : keys) {
      if (key.size() > 151) attrs.fail(key, "expected a key of at most 151 bytes");
      s.task.attributes.push_back(
          {key, static_cast<int32_t>(attrs.integer(key, INT32_MIN, INT32_MAX))});
    }
  }
  task.done();
  return name;
}

// A yk point's own keys: the point it switches and how the device answers.
void read_device_keys(Fields &f, Point &p) {
  if (f.has("linked_yx")) p.linked = static_cast<int>(f.integer("linked_yx", 0, kMaxAppno));
  p.delay_ms = static_cast<int>(f.integer("delay_ms", 0, 600000, 200));
  p.answer = static_cast<Answer>(f.choice("answer", {"success", "failure", "none"}, 0));
}

double read_value(Fields &f, Family fam) {
  switch (fam) {
    case Family::yc:
      return f.number("value", -1e9, 1e9, 0.0);
    case Family::yx:
      return f.boolean("value", false) ? 1 : 0;
    case Family::dd:
      return static_cast<double>(f.integer("value", 0, UINT32_MAX, 0));
    case Family::yk:
      break;
  }
  return 0;
}

// One [[yc]] (or yx, yk, dd) entry: a point, or a run of `count` points with consecutive
// application numbers and orders, `per_group` of them to a group. Points of the top
// level (`sources` given) may be mapped onto the station's field devices.
void read_run(Fields &f, Family fam, Outstation &s, const Station *sources, Budget &budget) {
  Point first;
  first.line = f.line();
  first.appno = static_cast<int>(f.integer("appno", -32768, kMaxAppno));
  first.group = static_cast<int>(f.integer("group", -1, 255));
  int max_order = kMaxOrder[static_cast<int>(fam)];
  first.order = static_cast<int>(f.integer("order", 0, max_order, 0));
  int count = static_cast<int>(f.integer("count", 1, 32768, 1));
  int per_group = static_cast<int>(f.integer("per_group", 1, count, count));
  first.value = read_value(f, fam);
  if (fam == Family::yk) read_device_keys(f, first);
  if (sources) read_point_source(f, fam, count, *sources, first);
  f.done();

  if (first.appno + count - 1 > kMaxAppno)
    f.fail("count", fmt::format("expected at most {} points from application number {}",
                                kMaxAppno - first.appno + 1, first.appno));
  if (first.order + per_group - 1 > max_order)
    f.fail(f.has("per_group") ? "per_group" : "count",
           fmt::format("expected orders up to {}, the run reaches {}", max_order,
                       first.order + per_group - 1));
  int last_group = first.group + (count - 1) / per_group;
  if (last_group > 255)
    f.fail("count", fmt::format("expected groups up to 255, the run reaches {}", last_group));
  std::vector<Point> &family = s.points[static_cast<int>(fam)];
  if (family.size() + static_cast<std::size_t>(count) > kMaxPointsPerFamily)
    f.fail(f.has("count") ? "count" : "appno",
           fmt::format("expected at most {} {} points in an outstation, the run brings them to {}",
                       kMaxPointsPerFamily, standin::to_string(fam),
                       family.size() + static_cast<std::size_t>(count)));
  budget.charge(f, f.has("count") ? "count" : "appno", {.points = static_cast<uint64_t>(count)});
  for (int k = 0; k < count; ++k) {
    Point p = first;
    p.appno = first.appno + k;
    p.group = first.group + k / per_group;
    p.order = first.order + k % per_group;
    if (first.linked) p.linked = *first.linked + k;
    if (first.source) p.source = nth_of_run(*first.source, k);
    family.push_back(p);
  }
}

void read_points(const std::string &file, Fields &top, Outstation &s, const Station *sources,
                 Budget &budget) {
  static constexpr Family kFamilies[] = {Family::yc, Family::yx, Family::yk, Family::dd};
  for (Family fam : kFamilies) {
    const char *name = standin::to_string(fam);
    const toml::array *runs = top.tables(name);
    if (!runs) continue;
    int i = 0;
    for (const toml::node &n : *runs) {
      Fields f(file, *n.as_table(), fmt::format("{}[{}]", top.field(name), ++i));
      read_run(f, fam, s, sources, budget);
    }
  }
}

// [[yx_number]] and [[yk_number]]: runs of `count` consecutive number pairs.
void read_numbers(const std::string &file, Fields &top, const char *key,
                  std::vector<NumberPair> &out, Budget &budget) {
  const toml::array *runs = top.tables(key);
  if (!runs) return;
  int i = 0;
  for (const toml::node &n : *runs) {
    Fields f(file, *n.as_table(), fmt::format("{}[{}]", top.field(key), ++i));
    int no = static_cast<int>(f.integer("no", 0, INT32_MAX));
    int appno = static_cast<int>(f.integer("appno", -32768, kMaxAppno));
    int count = static_cast<int>(f.integer("count", 1, 32768, 1));
    f.done();
    if (appno + count - 1 > kMaxAppno || no + static_cast<int64_t>(count) - 1 > INT32_MAX)
      f.fail("count", "expected a run that stays within the number ranges");
    budget.charge(f, "count", {.numbers = static_cast<uint64_t>(count)});
    for (int k = 0; k < count; ++k) out.push_back({no + k, appno + k, f.line()});
  }
}

// allow = ["192.168.1.10", "10.0.0.0/8"]: the masters a tcp-server takes.
void read_allow(Fields &f, Transport &t) {
  const toml::node *n = f.get("allow");
  if (!n) return;
  const char *expected = "expected a list of addresses or networks, such as [\"10.0.0.0/8\"]";
  const toml::array *list = n->as_array();
  if (!list || list->empty()) f.fail("allow", expected);
  for (const toml::node &item : *list) {
    const auto *text = item.as_string();
    std::optional<Network> net = text ? parse_network(text->get()) : std::nullopt;
    if (!net)
      f.fail("allow", std::string(expected) + ", got " +
                          (text ? "\"" + text->get() + "\"" : std::string("a value not a string")));
    t.allow.push_back(*net);
  }
}

void read_transport(Fields &f, ChannelConfig &c) {
  Transport &t = c.transport;
  t.kind = static_cast<TransportKind>(
      f.choice("transport", {"tcp-server", "tcp-client", "serial"}, std::nullopt));
  if (t.kind == TransportKind::serial) {
    t.device = f.text("path");
    if (t.device.empty()) f.fail("path", "expected the path of a serial device");
    t.baud = static_cast<int>(f.integer("baud", 50, 4000000, 9600));
    static constexpr int kBauds[] = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400};
    if (std::find(std::begin(kBauds), std::end(kBauds), t.baud) == std::end(kBauds))
      f.fail("baud", fmt::format("expected one of 1200 2400 4800 9600 19200 38400 57600 115200 "
                                 "230400, got {}",
                                 t.baud));
    t.data_bits = static_cast<int>(f.integer("data_bits", 5, 8, 8));
    t.parity = static_cast<Parity>(f.choice("parity", {"none", "even", "odd"}, 0));
    t.stop_bits = f.stop_bits();
    return;
  }
  t.address = f.text("address", std::string("127.0.0.1"));
  asio::error_code ec;
  asio::ip::make_address(t.address, ec);
  if (ec) f.fail("address", "expected an IPv4 or IPv6 address, got \"" + t.address + "\"");
  bool client = t.kind == TransportKind::tcp_client;
  t.port =
      static_cast<int>(client ? f.integer("port", 1, 65535) : f.integer("port", 0, 65535, 20480));
  t.write_timeout_ms = static_cast<int>(f.integer("write_timeout_ms", 100, 3600000, 10000));
  if (!client) read_allow(f, t);
  if (client) {
    t.reconnect_min_ms = static_cast<int>(f.integer("reconnect_min_ms", 10, 600000, 500));
    t.reconnect_max_ms =
        static_cast<int>(f.integer("reconnect_max_ms", t.reconnect_min_ms, 3600000, 10000));
  }
}

// [[channel]]: a channel, or a run of `count` channels whose numbers, devices and ports
// (but port 0) count up. The run of each channel is kept in `runs`, for copies of the
// outstation, which count up by it.
void read_channels(const std::string &file, Fields &top, Outstation &s, std::vector<int> &runs,
                   StationUse use, Budget &budget) {
  const toml::array *chans = top.tables("channel");
  if ((!chans || chans->empty()) && use == StationUse::master) return;
  if (!chans || chans->empty())
    top.fail("channel", fmt::format("missing; expected at least one [[{}]]", top.field("channel")));
  int i = 0;
  for (const toml::node &n : *chans) {
    Fields f(file, *n.as_table(), fmt::format("{}[{}]", top.field("channel"), ++i));
    ChannelConfig c;
    c.line = f.line();
    c.number = static_cast<int>(f.integer("number", 0, 65535));
    c.device = static_cast<int>(f.integer("device", 0, 65535));
    c.driver = f.text("driver", std::string());
    c.tick_ms = static_cast<int>(f.integer("tick_ms", 1, 1000, 10));
    int count = static_cast<int>(f.integer("count", 1, 65536, 1));
    read_transport(f, c);
    f.done();
    if (std::string why = channel_run_limit(c, count); !why.empty()) f.fail("count", why);
    uint64_t text = c.driver.size() + c.transport.allow.size() * sizeof(Network);
    budget.charge(f, "count", {.channels = static_cast<uint64_t>(count), .text = text * count});
    for (int k = 0; k < count; ++k) {
      s.channels.push_back(counted_channel(c, k));
      runs.push_back(count);
    }
  }
}

void read_rule(Fields &f, SimulationConfig &sim) {
  MotionRule r;
  r.line = f.line();
  if (f.has("appno")) r.appno = static_cast<int>(f.integer("appno", 0, kMaxAppno));
  if (f.has("group")) r.group = static_cast<int>(f.integer("group", 0, 255));
  if (r.appno.has_value() == r.group.has_value())
    f.fail("", "expected exactly one of appno and group");
  r.motion = static_cast<Motion>(f.choice("motion", {"walk", "sine", "none"}, 0));
  r.step = f.number("step", 0, 1e6, 1.0);
  r.min = f.number("min", -1e9, 1e9, 0.0);
  r.max = f.number("max", r.min, 1e9, 4095.0);
  r.amplitude = f.number("amplitude", 0, 1e9, 100.0);
  r.period_s = f.number("period_s", 0.01, 86400, 60.0);
  f.done();
  sim.rules.push_back(r);
}

void read_simulation(const std::string &file, Fields &top, Outstation &s) {
  const toml::table *t = top.table("simulation");
  if (!t) return;
  Fields f(file, *t, top.field("simulation"));
  SimulationConfig &sim = s.simulation;
  sim.enabled = f.boolean("enabled", true);
  sim.seed = static_cast<uint32_t>(f.integer("seed", 0, UINT32_MAX, 1));
  sim.yc_period_ms = static_cast<int>(f.integer("yc_period_ms", 0, 3600000, 1000));
  sim.yx_period_ms = static_cast<int>(f.integer("yx_period_ms", 0, 3600000, 5000));
  sim.dd_period_ms = static_cast<int>(f.integer("dd_period_ms", 0, 3600000, 1000));
  sim.dd_step = static_cast<uint32_t>(f.integer("dd_step", 0, 1000000, 1));
  if (const toml::array *rules = f.tables("yc")) {
    int i = 0;
    for (const toml::node &n : *rules) {
      Fields r(file, *n.as_table(), fmt::format("{}[{}]", f.field("yc"), ++i));
      read_rule(r, sim);
    }
  }
  f.done();
}

// The parts of one outstation in a table: the top level (`station` given: with the field
// devices and the event store of a gateway), or an [[outstation]]. Without a
// [simulation] of its own, an [[outstation]] takes the top level's.
std::string read_outstation(const std::string &file, Fields &f, Outstation &o,
                            std::vector<int> &runs, Station *station, StationUse use,
                            Budget &budget) {
  std::string name = read_task(file, f, o, station == nullptr);
  budget.charge(f, "", {.outstations = 1});
  if (station) read_sources(file, f, *station);
  read_points(file, f, o, station, budget);
  read_numbers(file, f, "yx_number", o.yx_numbers, budget);
  read_numbers(file, f, "yk_number", o.yk_numbers, budget);
  read_channels(file, f, o, runs, use, budget);
  read_simulation(file, f, o);
  if (station) read_event_store(file, f, *station);
  // The points, numbers and channels are charged; the texts of the task and plant remain.
  StationSize own = size_of(o);
  budget.charge(f, "", {.text = own.text - own.channels_text});
  return name;
}

void read_outstations(const std::string &file, Fields &top, Station &s, bool first, StationUse use,
                      Budget &budget) {
  const toml::array *tables = top.tables("outstation");
  if (!tables) return;
  int i = 0;
  for (const toml::node &n : *tables) {
    Fields f(file, *n.as_table(), fmt::format("outstation[{}]", ++i));
    Outstation o;
    o.simulation = s.simulation;
    std::vector<int> runs;
    std::string name = read_outstation(file, f, o, runs, nullptr, use, budget);
    int count = static_cast<int>(f.integer("count", 1, 65536, 1));
    f.done();
    // The first copy is charged; the others before any of them is made.
    budget.charge(f, "count", size_of(o).times(static_cast<uint64_t>(count - 1)));
    for (int k = 0; k < count; ++k) {
      Outstation copy = o;
      std::string why = count_outstation(copy, name, runs, k);
      if (!why.empty()) f.fail("count", why);
      if (first) {
        static_cast<Outstation &>(s) = std::move(copy);
        first = false;
      } else {
        s.others.push_back(std::move(copy));
      }
    }
  }
}

}  // namespace

StationResult parse_station(const std::string &text, const std::string &name, StationUse use,
                            uint64_t memory_limit) {
  StationResult out;
  try {
    toml::table doc = toml::parse(text, name);
    Station s;
    s.file = name;
    Fields top(name, doc, "");
    s.clock = static_cast<standin::ClockZone>(top.choice("station_clock", {"utc", "local"}, 0));
    // Without a top-level task the station is made of [[outstation]] tables alone.
    bool top_level = doc.contains("task") || !doc.contains("outstation");
    std::vector<int> runs;
    Budget budget(memory_limit);
    if (top_level) {
      read_outstation(name, top, s, runs, &s, use, budget);
    } else {
      read_simulation(name, top, s);
    }
    read_outstations(name, top, s, !top_level, use, budget);
    top.done();
    check_station(s);
    out.station = std::move(s);
  } catch (const toml::parse_error &e) {
    out.error = fmt::format("{}:{}:{}: {}", name, e.source().begin.line, e.source().begin.column,
                            e.description());
  } catch (const StationError &e) {
    out.error = e.message;
  }
  return out;
}

StationResult read_station_file(const std::string &path, StationUse use, uint64_t memory_limit) {
  std::string text, error;
  if (!read_regular_file(path, kMaxStationFileBytes, text, error)) return {std::nullopt, error};
  return parse_station(text, path, use, memory_limit);
}

}  // namespace zelhost
