// SPDX-License-Identifier: MIT
// The station file reader: TOML in, a complete Station out, or the first error.
//
// Ranges are those the driver can serve: application numbers fit its signed 16 bits,
// groups are the 0 to 255 that a request can name, orders stay below the positions a
// reply carries (yc 32, yx 8, dd 16, yk 256 telecontrol numbers). A negative application
// number and the group -1 are accepted: the driver is meant to see and skip them.
#include <fstream>
#include <sstream>

#include <asio/ip/address.hpp>
#include <fmt/format.h>

#include "station.h"
#include "station_checks.h"
#include "station_fields.h"
#include "station_sources.h"

namespace zelhost {

namespace {

using standin::Family;

// Builds a Station from TOML text in one pass and stops at the first error. parse_station parses
// the text, hands each section to a reader that takes keys with their ranges and defaults, and
// catches what fail throws, so the caller gets either a station or a message. The readers fill one
// shared Station, sources before the points that name them, and check_station looks at the
// finished whole. Entries that describe runs are expanded here, so later code meets single points
// and number pairs.
constexpr int kMaxOrder[4] = {31, 7, 255, 15};  // by Family
constexpr int kMaxAppno = 32767;

void read_task(const std::string &file, Fields &top, Station &s) {
  const toml::table *t = top.table("task");
  if (!t) top.fail("task", "missing; expected a [task] table with name and handle");
  Fields task(file, *t, "task");
  // Converted before the length is checked, so the 63 bytes count in GBK: 31 Chinese characters of
  // two bytes fit, where UTF-8 would take three bytes for each.
  s.task.name = standin::utf8_to_gbk(task.text("name"));
  if (s.task.name.empty() || s.task.name.size() > 63)
    task.fail("name", "expected a name of 1 to 63 bytes");
  s.task.handle = static_cast<uint32_t>(task.integer("handle", 0, UINT32_MAX));
  if (const toml::table *a = task.table("attributes")) {
    Fields attrs(file, *a, "task.attributes");
    // Tables do not keep their order; the keys' positions in the file do.
    std::vector<std::pair<toml::source_position, std::string>> keys;
    for (auto &&[key, node] : *a) keys.emplace_back(key.source().begin, key.str());
    // Pairs compare by position first, so the attributes end up in file order, which is the order
    // build_platform adds them in.
    std::sort(keys.begin(), keys.end());
    if (keys.size() > 256) attrs.fail("", "expected at most 256 attributes");
    for (auto &[pos, key] : keys) {
      if (key.size() > 151) attrs.fail(key, "expected a key of at most 151 bytes");
      s.task.attributes.push_back(
          {key, static_cast<int32_t>(attrs.integer(key, INT32_MIN, INT32_MAX))});
    }
  }
  task.done();
}

// A yk point's own keys: the point it switches and how the device answers.
void read_device_keys(Fields &f, Point &p) {
  // Left unset when the key is missing: 0 is a valid application number and can't stand for none.
  if (f.has("linked_yx")) p.linked = static_cast<int>(f.integer("linked_yx", 0, kMaxAppno));
  p.delay_ms = static_cast<int>(f.integer("delay_ms", 0, 600000, 200));
  p.answer = static_cast<Answer>(f.choice("answer", {"success", "failure", "none"}, 0));
}

// One double serves all families. A yx gives 0 or 1, a dd stays exact because a double holds every
// 32-bit integer, and a yk, which has no value, gives 0.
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
// application numbers and orders, `per_group` of them to a group.
void read_run(Fields &f, Family fam, Station &s) {
  Point first;
  first.line = f.line();
  first.appno = static_cast<int>(f.integer("appno", -32768, kMaxAppno));
  first.group = static_cast<int>(f.integer("group", -1, 255));
  int max_order = kMaxOrder[static_cast<int>(fam)];
  first.order = static_cast<int>(f.integer("order", 0, max_order, 0));
  int count = static_cast<int>(f.integer("count", 1, 32768, 1));
  // At most count and by default count, which puts the whole run into one group.
  int per_group = static_cast<int>(f.integer("per_group", 1, count, count));
  first.value = read_value(f, fam);
  if (fam == Family::yk) read_device_keys(f, first);
  read_point_source(f, fam, count, s, first);
  f.done();

  // The last point's number counts: from 32760 a run may have 8 points, 32760 to 32767.
  if (first.appno + count - 1 > kMaxAppno)
    f.fail("count", fmt::format("expected at most {} points from application number {}",
                                kMaxAppno - first.appno + 1, first.appno));
  // For a yc with order 30 and per_group 3 the highest order is 32, above the limit of 31.
  if (first.order + per_group - 1 > max_order)
    f.fail(f.has("per_group") ? "per_group" : "count",
           fmt::format("expected orders up to {}, the run reaches {}", max_order,
                       first.order + per_group - 1));
  // Whole division gives the group of the last point: from group 2, 10 points at 4 to a group end
  // in 2 + 9 / 4 = 4.
  int last_group = first.group + (count - 1) / per_group;
  if (last_group > 255)
    f.fail("count", fmt::format("expected groups up to 255, the run reaches {}", last_group));
  // Groups fill one after another: with per_group 4, k = 5 is one group on and one order up from
  // the first. The remaining fields, such as value and line, are the same for the whole run.
  for (int k = 0; k < count; ++k) {
    Point p = first;
    p.appno = first.appno + k;
    p.group = first.group + k / per_group;
    p.order = first.order + k % per_group;
    // Telecontrols of a run each switch a point of their own: linked_yx 100 gives 102 for k = 2.
    if (first.linked) p.linked = *first.linked + k;
    if (first.source) p.source = nth_of_run(*first.source, k);
    s.points[static_cast<int>(fam)].push_back(p);
  }
}

void read_points(const std::string &file, Fields &top, Station &s) {
  // Each family has a list of its own in s.points, so this order decides only which family's error
  // comes first.
  static constexpr Family kFamilies[] = {Family::yc, Family::yx, Family::yk, Family::dd};
  for (Family fam : kFamilies) {
    const char *name = standin::to_string(fam);
    const toml::array *runs = top.tables(name);
    if (!runs) continue;
    int i = 0;
    for (const toml::node &n : *runs) {
      Fields f(file, *n.as_table(), fmt::format("{}[{}]", name, ++i));
      read_run(f, fam, s);
    }
  }
}

// [[yx_number]] and [[yk_number]]: runs of `count` consecutive number pairs.
void read_numbers(const std::string &file, Fields &top, const char *key,
                  std::vector<NumberPair> &out) {
  const toml::array *runs = top.tables(key);
  if (!runs) return;
  int i = 0;
  for (const toml::node &n : *runs) {
    Fields f(file, *n.as_table(), fmt::format("{}[{}]", key, ++i));
    int no = static_cast<int>(f.integer("no", 0, INT32_MAX));
    int appno = static_cast<int>(f.integer("appno", -32768, kMaxAppno));
    int count = static_cast<int>(f.integer("count", 1, 32768, 1));
    f.done();
    // The 64-bit sum matters for no, which may be INT32_MAX itself: adding count in int would
    // overflow. appno and count are too small for that.
    if (appno + count - 1 > kMaxAppno || no + static_cast<int64_t>(count) - 1 > INT32_MAX)
      f.fail("count", "expected a run that stays within the number ranges");
    for (int k = 0; k < count; ++k) out.push_back({no + k, appno + k, f.line()});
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
    t.stop_bits = static_cast<int>(f.integer("stop_bits", 1, 2, 1));
    return;
  }
  t.address = f.text("address", std::string("127.0.0.1"));
  asio::error_code ec;
  // Accepts literal addresses only, and reports through ec, because parse_station catches no asio
  // exception.
  asio::ip::make_address(t.address, ec);
  if (ec) f.fail("address", "expected an IPv4 or IPv6 address, got \"" + t.address + "\"");
  bool client = t.kind == TransportKind::tcp_client;
  // A listener may give port 0 and let the system pick a free one; a client has to name the port
  // it connects to and so has no default.
  t.port =
      static_cast<int>(client ? f.integer("port", 1, 65535) : f.integer("port", 0, 65535, 20480));
  if (client) {
    t.reconnect_min_ms = static_cast<int>(f.integer("reconnect_min_ms", 10, 600000, 500));
    t.reconnect_max_ms =
        static_cast<int>(f.integer("reconnect_max_ms", t.reconnect_min_ms, 3600000, 10000));
  }
}

void read_channels(const std::string &file, Fields &top, Station &s) {
  const toml::array *chans = top.tables("channel");
  if (!chans || chans->empty()) top.fail("channel", "missing; expected at least one [[channel]]");
  int i = 0;
  for (const toml::node &n : *chans) {
    Fields f(file, *n.as_table(), fmt::format("channel[{}]", ++i));
    ChannelConfig c;
    c.line = f.line();
    c.number = static_cast<int>(f.integer("number", 0, 65535));
    c.device = static_cast<int>(f.integer("device", 0, 65535));
    // Empty means that no driver is named; driver_path then looks beside the executable.
    c.driver = f.text("driver", std::string());
    c.tick_ms = static_cast<int>(f.integer("tick_ms", 1, 1000, 10));
    read_transport(f, c);
    f.done();
    s.channels.push_back(c);
  }
}

void read_rule(Fields &f, SimulationConfig &sim) {
  MotionRule r;
  r.line = f.line();
  if (f.has("appno")) r.appno = static_cast<int>(f.integer("appno", 0, kMaxAppno));
  if (f.has("group")) r.group = static_cast<int>(f.integer("group", 0, 255));
  // Equal means both keys or neither, and either way the rule would not say which points it moves.
  if (r.appno.has_value() == r.group.has_value())
    f.fail("", "expected exactly one of appno and group");
  r.motion = static_cast<Motion>(f.choice("motion", {"walk", "sine", "none"}, 0));
  r.step = f.number("step", 0, 1e6, 1.0);
  r.min = f.number("min", -1e9, 1e9, 0.0);
  // min is read first because it is the lower limit of max.
  r.max = f.number("max", r.min, 1e9, 4095.0);
  r.amplitude = f.number("amplitude", 0, 1e9, 100.0);
  r.period_s = f.number("period_s", 0.01, 86400, 60.0);
  f.done();
  sim.rules.push_back(r);
}

void read_simulation(const std::string &file, Fields &top, Station &s) {
  const toml::table *t = top.table("simulation");
  // Without the table SimulationConfig keeps its own defaults; with it, even when empty, enabled
  // is true unless the file says otherwise.
  if (!t) return;
  Fields f(file, *t, "simulation");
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
      Fields r(file, *n.as_table(), fmt::format("simulation.yc[{}]", ++i));
      read_rule(r, sim);
    }
  }
  f.done();
}

}  // namespace

StationResult parse_station(const std::string &text, const std::string &name) {
  StationResult out;
  try {
    toml::table doc = toml::parse(text, name);
    Station s;
    s.file = name;
    Fields top(name, doc, "");
    read_task(name, top, s);
    read_sources(name, top, s);
    read_points(name, top, s);
    read_numbers(name, top, "yx_number", s.yx_numbers);
    read_numbers(name, top, "yk_number", s.yk_numbers);
    read_channels(name, top, s);
    read_simulation(name, top, s);
    read_event_store(name, top, s);
    top.done();
    check_station(s);
    // Moved out last, so a failure above leaves the optional empty and only error filled.
    out.station = std::move(s);
  } catch (const toml::parse_error &e) {
    // The TOML parser gives a position and a text, put together here as file:line:column; a
    // StationError brings its message ready.
    out.error = fmt::format("{}:{}:{}: {}", name, e.source().begin.line, e.source().begin.column,
                            e.description());
  } catch (const StationError &e) {
    out.error = e.message;
  }
  return out;
}

StationResult read_station_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {std::nullopt, path + ": cannot open the station file"};
  std::ostringstream text;
  text << in.rdbuf();
  // The path becomes s.file, from whose folder beside_station resolves drivers and the event
  // store.
  return parse_station(text.str(), path);
}

}  // namespace zelhost
