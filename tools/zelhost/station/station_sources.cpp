// SPDX-License-Identifier: MIT
// A point that names a source takes its value from the device alone: it has no `value`
// of its own, the simulation leaves it alone, and a telecontrol on it is answered by the
// device, so the simulated device's keys (linked_yx, delay_ms, answer) do not apply.
// Whether the device really has the registers named is learnt when zelhost first reads
// them (see gateway.h); here only what the file itself can show is checked.
#include "station/station_sources.h"

#include <algorithm>
#include <iterator>

#include <asio/ip/address.hpp>
#include <fmt/format.h>

namespace zelhost {

namespace {

using standin::Family;

// Turns the gateway keys of a parsed station file into SourceConfig and PointSource values, and
// ends the reading at the first key that breaks a rule. Sources have to be read first, because a
// point keeps its source as an index into s.sources, found by name. An entry for a run of points
// is checked once, for its first point and for the last address the run reaches; read_run then has
// nth_of_run work out the mapping of each single point. Driver and event store paths stay as
// written until beside_station resolves them.
constexpr int kMaxAddress = 65535;
constexpr int kRegisterBits = 16;

// In the order of ModbusTable: read_table casts the position of the matched name to the enum, and
// turns the enum back into a name for its message.
constexpr const char *kTables[] = {"coils", "discrete-inputs", "input-registers",
                                   "holding-registers"};

// Keys that only a point with a source may have.
constexpr const char *kMappingKeys[] = {
    "table", "address", "type",     "word_order",   "scale",       "offset",    "unsigned",
    "bit",   "invert",  "pulse_ms", "open_address", "close_value", "open_value"};
// Keys of a point that a point with a source may not have.
constexpr const char *kSimulatedKeys[] = {"value", "linked_yx", "delay_ms", "answer", "static"};

void read_line_keys(Fields &f, SourceConfig &c) {
  c.device = f.text("path");
  if (c.device.empty()) f.fail("path", "expected the path of a serial device");
  static constexpr int kBauds[] = {300,   600,   1200,  2400,   4800,  9600,
                                   19200, 38400, 57600, 115200, 230400};
  c.baud = static_cast<int>(f.integer("baud", 50, 4000000, 9600));
  if (std::find(std::begin(kBauds), std::end(kBauds), c.baud) == std::end(kBauds))
    f.fail("baud", fmt::format("expected one of 300 600 1200 2400 4800 9600 19200 38400 57600 "
                               "115200 230400, got {}",
                               c.baud));
  static constexpr char kParity[] = {'N', 'E', 'O'};
  c.parity = kParity[f.choice("parity", {"none", "even", "odd"}, 0)];
  c.data_bits = static_cast<int>(f.integer("data_bits", 7, 8, 8));
  c.stop_bits = f.stop_bits();
  // Narrower than for modbus-tcp: on a serial line unit 0 is the broadcast, which no device
  // answers, and 248 to 255 are reserved.
  c.unit = static_cast<int>(f.integer("unit", 1, 247, 1));
}

void read_source(Fields &f, Station &s) {
  SourceConfig c;
  c.line = f.line();
  c.name = f.text("name");
  if (c.name.empty() || c.name.size() > 63) f.fail("name", "expected a name of 1 to 63 bytes");
  // source_index stops at the first match, so points could never reach a second source of the same
  // name.
  for (const SourceConfig &other : s.sources)
    if (other.name == c.name)
      f.fail("name", fmt::format("source \"{}\" is already given at line {}", c.name, other.line));
  c.kind = static_cast<SourceKind>(f.choice("kind", {"modbus-tcp", "modbus-rtu"}, std::nullopt));
  if (c.kind == SourceKind::modbus_rtu) {
    read_line_keys(f, c);
  } else {
    c.address = f.text("address", std::string("127.0.0.1"));
    asio::error_code ec;
    // Parses a literal address and looks nothing up, so a host name such as localhost is refused.
    // The overload with an error code does not throw; parse_station would not catch asio's
    // exception.
    asio::ip::make_address(c.address, ec);
    if (ec) f.fail("address", "expected an IPv4 or IPv6 address, got \"" + c.address + "\"");
    c.port = static_cast<int>(f.integer("port", 1, 65535, 502));
    c.unit = static_cast<int>(f.integer("unit", 0, 255, 1));
  }
  c.poll_ms = static_cast<int>(f.integer("poll_ms", 10, 3600000, 1000));
  c.timeout_ms = static_cast<int>(f.integer("timeout_ms", 10, 60000, 1000));
  c.retries = static_cast<int>(f.integer("retries", 0, 10, 1));
  c.reconnect_min_ms = static_cast<int>(f.integer("reconnect_min_ms", 10, 600000, 500));
  c.reconnect_max_ms =
      static_cast<int>(f.integer("reconnect_max_ms", c.reconnect_min_ms, 3600000, 10000));
  f.done();
  s.sources.push_back(c);
}

int source_index(Fields &f, const Station &s) {
  std::string name = f.text("source");
  for (size_t i = 0; i < s.sources.size(); ++i)
    if (s.sources[i].name == name) return static_cast<int>(i);
  f.fail("source", fmt::format("expected the name of a [[source]], got \"{}\"", name));
}

// The tables a family may use, by index into kTables.
ModbusTable read_table(Fields &f, Family fam) {
  auto t = static_cast<ModbusTable>(
      f.choice("table", {kTables[0], kTables[1], kTables[2], kTables[3]}, std::nullopt));
  // A yx may use all four tables, since it can also be one bit of a register. A yk needs a table
  // that Modbus can write, and the numbers of yc and dd need registers.
  bool fits = fam == Family::yx ||
              (fam == Family::yk ? t == ModbusTable::coils || t == ModbusTable::holding_registers
                                 : is_register_table(t));
  if (!fits) {
    const char *want = fam == Family::yk
                           ? "\"coils\" or \"holding-registers\" (a telecontrol writes)"
                           : "\"input-registers\" or \"holding-registers\"";
    f.fail("table", fmt::format("expected {} for a {} point, got \"{}\"", want,
                                standin::to_string(fam), kTables[static_cast<int>(t)]));
  }
  return t;
}

void read_value_keys(Fields &f, Family fam, PointSource &ps) {
  if (fam == Family::yc) {
    // Relies on ValueType counting these names from 1 in this order: with no type given, position
    // 1 makes 2, uint16.
    ps.type = static_cast<ValueType>(
        1 + f.choice("type", {"int16", "uint16", "int32", "uint32", "float32"}, 1));
    ps.scale = f.number("scale", -1e9, 1e9, 1.0);
    ps.offset = f.number("offset", -1e9, 1e9, 0.0);
    ps.wire_unsigned = f.boolean("unsigned", false);
  } else if (fam == Family::dd) {
    ps.type = static_cast<ValueType>(static_cast<int>(ValueType::uint32) +
                                     f.choice("type", {"uint32"}, 0));
  } else if (fam == Family::yx) {
    ps.type = ValueType::bit;
    ps.invert = f.boolean("invert", false);
    // A bit inside a register has to be named, so there is no default. For coils ps.bit stays
    // unset, and last_address and nth_of_run tell packed bits from whole addresses by bit >= 0.
    if (is_register_table(ps.table))
      ps.bit = static_cast<int>(f.integer("bit", 0, kRegisterBits - 1));
    else if (f.has("bit"))
      f.fail("bit", "expected no bit: coils and discrete inputs are bits already");
  }
  // Comes after the branches because it needs ps.type: a value in one register has no word order
  // to give.
  if (words_of(ps.type) == 2)
    ps.word_order = static_cast<WordOrder>(f.choice("word_order", {"high-first", "low-first"}, 0));
}

void read_command_keys(Fields &f, PointSource &ps) {
  if (ps.table == ModbusTable::coils) {
    // The default 0 lies below the least accepted pulse, so it stands for no pulse at all.
    ps.pulse_ms = static_cast<int>(f.integer("pulse_ms", 1, 60000, 0));
    if (ps.pulse_ms > 0)
      ps.open_address = static_cast<int>(f.integer("open_address", 0, kMaxAddress));
    else if (f.has("open_address"))
      f.fail("open_address", "expected pulse_ms too: open pulses this coil");
    return;
  }
  ps.close_value = static_cast<int>(f.integer("close_value", 0, 65535, 1));
  ps.open_value = static_cast<int>(f.integer("open_value", 0, 65535, 0));
}

// The highest address a run of `count` points reaches in its table.
int64_t last_address(const PointSource &ps, int count) {
  // Packed bits count on across registers: address 10, bit 14 and 4 points run from bit 174 to 177
  // of the table, and 177 / 16 is register 11.
  if (ps.bit >= 0)
    return (int64_t{ps.address} * kRegisterBits + ps.bit + count - 1) / kRegisterBits;
  // Whole values: 3 of two words from address 100 take 100 to 105, that is 100 + 2 * 2 + 2 - 1.
  return ps.address + int64_t{count - 1} * words_of(ps.type) + words_of(ps.type) - 1;
}

}  // namespace

const char *table_name(ModbusTable t) {
  static constexpr const char *kNames[] = {"coils", "discrete inputs", "input registers",
                                           "holding registers"};
  return kNames[static_cast<int>(t)];
}

void read_sources(const std::string &file, Fields &top, Station &s) {
  const toml::array *entries = top.tables("source");
  if (!entries) return;
  int i = 0;
  for (const toml::node &n : *entries) {
    Fields f(file, *n.as_table(), fmt::format("source[{}]", ++i));
    read_source(f, s);
  }
}

void read_event_store(const std::string &file, Fields &top, Station &s) {
  const toml::table *t = top.table("event_store");
  if (!t) return;
  Fields f(file, *t, "event_store");
  s.event_store = f.text("path");
  if (s.event_store.empty()) f.fail("path", "expected the path of the event store file");
  s.event_store_limit = f.integer("max_records", 1, 1000000000, s.event_store_limit);
  f.done();
}

void read_point_source(Fields &f, Family fam, int count, const Station &s, Point &p) {
  if (!f.has("source")) {
    // Refused rather than ignored, so that an entry whose source was forgotten does not quietly
    // become a simulated point.
    for (const char *key : kMappingKeys)
      if (f.has(key)) f.fail(key, "expected a source too: only a point with a source has it");
    if (fam != Family::yk) p.fixed = f.boolean("static", false);
    return;
  }
  // read_run has read some of these already, with their defaults; only has() tells whether the
  // file gives them.
  for (const char *key : kSimulatedKeys)
    if (f.has(key)) f.fail(key, "not for a point with a source: the device supplies it");
  PointSource ps;
  ps.source = source_index(f, s);
  ps.table = read_table(f, fam);
  const toml::node *address = f.get("address");
  ps.address = static_cast<int>(f.integer("address", 0, kMaxAddress));
  ps.field = f.name();
  ps.line = static_cast<int>(address->source().begin.line);
  ps.column = static_cast<int>(address->source().begin.column);
  if (fam == Family::yk)
    read_command_keys(f, ps);
  else
    read_value_keys(f, fam, ps);
  // Comes after the key readers, since the run's reach depends on the type and the bit.
  if (last_address(ps, count) > kMaxAddress)
    f.fail(f.has("count") ? "count" : "address",
           fmt::format("expected {} up to {}, the point{} reach{} {}", table_name(ps.table),
                       kMaxAddress, count > 1 ? "s" : "", count > 1 ? "" : "es",
                       last_address(ps, count)));
  // The opening coils form a run of their own: 10 points from 65530 would reach 65539.
  if (ps.open_address >= 0 && ps.open_address + int64_t{count} - 1 > kMaxAddress)
    f.fail("open_address", fmt::format("expected coils up to {}", kMaxAddress));
  p.source = ps;
}

PointSource nth_of_run(const PointSource &first, int k) {
  PointSource ps = first;
  if (first.bit >= 0) {
    // The same count as in last_address: from address 10, bit 14, the point with k = 3 is bit 177,
    // so register 11, bit 1.
    int bits = first.address * kRegisterBits + first.bit + k;
    ps.address = bits / kRegisterBits;
    ps.bit = bits % kRegisterBits;
  } else {
    ps.address = first.address + k * words_of(first.type);
  }
  if (first.open_address >= 0) ps.open_address = first.open_address + k;
  return ps;
}

std::string beside_station(const Station &s, const std::string &path) {
  if (path.empty() || path.front() == '/') return path;
  // Always with a folder: a bare driver name would send dlopen through the library path.
  size_t slash = s.file.rfind('/');
  // For conf/a.toml, drv.so becomes conf/drv.so; for a bare a.toml it becomes ./drv.so.
  return (slash == std::string::npos ? std::string("./") : s.file.substr(0, slash + 1)) + path;
}

}  // namespace zelhost
