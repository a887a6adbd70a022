// SPDX-License-Identifier: MIT
// The station `kzmaster check --make-station` writes: one made so that a station that
// gets a rule of the description half right shows it. Nothing in it is regular where a
// mistake could hide: groups are sparse and out of order, the last group of each family is
// used, application numbers have nothing to do with groups and positions, telecontrol
// numbers are neither 0, 1, 2 nor in the order of the table, the change and command
// numbers differ from the application numbers, a switched group holds set points beside
// the switched ones, values are negative, fractional and beyond 12 bits, and counters
// stand at and above 2^31. Nothing moves but what the check's telecontrol switches.
#include "check/make_station.h"

#include <cerrno>
#include <cstring>
#include <fstream>

#include <fmt/format.h>

#include "check/station_model.h"
#include "render/exit_codes.h"

namespace kzm::check {
namespace {

struct Yc {
  int appno, group, order;
  double value;
};
struct Yx {
  int appno, group, order;
  bool value;
  const char* note = "";
};
struct Yk {
  int appno, group, number;
  const char* answer;
  int linked;  // -1: none
  const char* note;
};
struct Dd {
  int appno, group, order;
  unsigned long value;
};

// Telemetry: group 3 full, each value with a 12-bit field of its own; 17 and 255 sparse,
// with values whose fields a rounding or a floor instead of the truncation would change.
const double kFull[32] = {-2048, -1.5,  42.9,  3,     2047,  2100.2, 4094.9, 5000,
                          -3000, 1.7,   -3.9,  100.7, -1234, 3333,   1111,   -2047,
                          2730,  -1365, 819.5, 3276,  -546,  1638,   273,    4000,
                          -3500, 1500,  -700,  2600,  -100,  3900,   600.25, -1900};

std::vector<Yc> yc_points() {
  std::vector<Yc> out;
  // Application numbers run backwards and in steps across the full group.
  for (int i = 0; i < 32; ++i) out.push_back({4100 - 7 * i, 3, i, kFull[i]});
  out.push_back({12, 17, 0, -0.4});
  out.push_back({30000, 17, 9, 8191.99});
  out.push_back({5, 17, 30, -2048.5});
  out.push_back({777, 255, 31, 12345.6});
  return out;
}

// Teleindication: group 41 switched at positions 2 and 5 among set and clear points, group
// 193 (the last the all-teleindication reply carries) switched at 4, group 5 without a
// gap, group 6 with one (positions 1 and 6: that reply walks position 1 only).
std::vector<Yx> yx_points() {
  return {
      {3001, 41, 0, true},
      {17, 41, 1, false},
      {2501, 41, 2, false, "switched by telecontrol 7"},
      {9, 41, 3, true},
      {1234, 41, 4, false},
      {6, 41, 5, false, "switched by telecontrol 42"},
      {778, 41, 6, false},
      {12, 41, 7, true},
      {20000, 193, 0, false},
      {31, 193, 1, true},
      {4, 193, 2, false},
      {402, 193, 3, false},
      {8191, 193, 4, false, "switched by telecontrol 129"},
      {55, 193, 5, false},
      {2, 193, 6, true},
      {999, 193, 7, false},
      {100, 5, 0, true},
      {101, 5, 1, false},
      {7, 5, 2, true},
      {32000, 5, 3, false},
      {88, 5, 4, true},
      {640, 6, 1, true},
      {641, 6, 6, true},
  };
}

// Telecontrol: numbers far from their place in the table, in groups of their own.
std::vector<Yk> yk_points() {
  return {
      {61, 9, 200, "success", -1, "succeeds, switches nothing"},
      {60, 2, 7, "success", 2501, "succeeds, switches group 41 position 2"},
      {64, 0, 42, "success", 6, "succeeds, switches group 41 position 5"},
      {63, 4, 129, "success", 8191, "succeeds, switches group 193 position 4"},
      {65, 1, 13, "failure", -1, "fails"},
      {62, 3, 250, "none", -1, "never answers"},
  };
}

// Energy: every byte of group 9's counters its own, 2^31 - 1, 2^31 and more in 128 and 255.
std::vector<Dd> dd_points() {
  std::vector<Dd> out;
  for (int i = 0; i < 16; ++i) {
    const auto k = static_cast<unsigned long>(i);
    out.push_back({300 - 11 * i, 9, 15 - i,
                   (0x81 + 7 * k) << 24 | (0x22 + 5 * k) << 16 | (0x43 + 3 * k) << 8 | (0x14 + k)});
  }
  out.push_back({7000, 128, 3, 2147483649ul});
  out.push_back({7001, 255, 0, 2147483647ul});
  out.push_back({7002, 255, 7, 2147483648ul});
  out.push_back({7003, 255, 15, 4294967295ul});
  return out;
}

std::string field12(double v) {
  return fmt::format("{:03X}", static_cast<unsigned>(static_cast<long long>(v) & 0xFFF));
}

}  // namespace

std::string make_station_text(int port) {
  std::string t =
      "# SPDX-License-Identifier: MIT\n"
      "# The station to run `kzmaster check` on, as `kzmaster check --make-station FILE` "
      "writes it:\n"
      "#\n"
      "#   zelhost examples/check-station.toml\n"
      "#   kzmaster check --station examples/check-station.toml --allow-control [--slow]\n"
      "#\n"
      "# Nothing in it is regular where a station's mistake could hide: groups are sparse and\n"
      "# out of order and the last group of each family is used; application numbers have\n"
      "# nothing to do with groups and positions; telecontrol numbers are neither 0, 1, 2 nor\n"
      "# in the order of the table; change and command numbers differ from the application\n"
      "# numbers; the switched teleindication groups hold set points beside the switched ones;\n"
      "# values are negative, fractional and beyond 12 bits; counters stand at and above\n"
      "# 2^31. Nothing moves but the points the check's telecontrol switches, and the short\n"
      "# telecontrol timers keep `--slow` short.\n\n";
  t += "# Telemetry (the comment: the 12-bit field on the wire).\nyc = [\n";
  for (const Yc& p : yc_points())
    t += fmt::format("  {{ appno = {}, group = {}, order = {}, value = {:.2f} }},  # {}\n", p.appno,
                     p.group, p.order, p.value, field12(p.value));
  t += "]\n\nyx = [\n";
  for (const Yx& p : yx_points())
    t += fmt::format("  {{ appno = {}, group = {}, order = {}, value = {} }},{}\n", p.appno,
                     p.group, p.order, p.value, *p.note ? std::string("  # ") + p.note : "");
  t += "]\n\ndd = [\n";
  for (const Dd& p : dd_points())
    t += fmt::format("  {{ appno = {}, group = {}, order = {}, value = {} }},  # {:08X}\n", p.appno,
                     p.group, p.order, p.value, p.value);
  t += "]\n\n";
  t += "[task]\nname = \"check\"\nhandle = 1\n\n[task.attributes]\n"
       "YkLifeCycle = 6        # seconds from select to the end of a telecontrol\n"
       "YkRespTimeout = 2      # seconds the device has to answer an execute or cancel\n"
       "WaitSec = 60\nResetInterval = 30\n\n";
  t += "# Telecontrol: the number requests carry is the order.\n";
  for (const Yk& k : yk_points()) {
    t += fmt::format(
        "[[yk]]  # {}\nappno = {}\ngroup = {}\norder = {}\nanswer = \"{}\"\n"
        "delay_ms = 10\n",
        k.note, k.appno, k.group, k.number, k.answer);
    if (k.linked >= 0) t += fmt::format("linked_yx = {}\n", k.linked);
    t += "\n";
  }
  t += "# Change and SOE records carry yx numbers, commands telecontrol numbers, of their own.\n";
  for (const Yx& p : yx_points())
    t += fmt::format("[[yx_number]]\nno = {}\nappno = {}\n", 50000 + 3 * p.appno % 9973, p.appno);
  for (const Yk& k : yk_points())
    t += fmt::format("[[yk_number]]\nno = {}\nappno = {}\n", 900 - k.appno, k.appno);
  t += fmt::format(
      "\n[[channel]]\nnumber = 1\ndevice = 1\ntransport = \"tcp-server\"\naddress = "
      "\"127.0.0.1\"\nport = {}\n\n",
      port);
  t += "# The devices answer; nothing else moves.\n[simulation]\nenabled = true\n"
       "yc_period_ms = 0\nyx_period_ms = 0\ndd_period_ms = 0\n";
  return t;
}

int write_station(const std::string& path, Output& out) {
  std::ofstream file(path);
  if (!file || !(file << make_station_text() << std::flush)) {
    const std::string text = "cannot write " + path + ": " + std::strerror(errno);
    out.failure(text, {{"type", "error"}, {"text", text}});
    return kExitUsage;
  }
  file.close();
  std::string error;
  const auto m = read_station_model(path, error);
  if (!m) {  // the host's reader refuses what was written: a fault of this program
    out.failure("the station written to " + path + " does not read back: " + error,
                {{"type", "error"}, {"text", error}});
    return kExitUsage;
  }
  out.result(fmt::format("station written to {}: {} telemetry, {} teleindication, {} "
                         "telecontrol and {} energy points\n",
                         path, m->yc.size(), m->yx.size(), m->yk.size(), m->dd.size()),
             {{"type", "station"},
              {"file", path},
              {"yc", m->yc.size()},
              {"yx", m->yx.size()},
              {"yk", m->yk.size()},
              {"dd", m->dd.size()}});
  return kExitOk;
}

}  // namespace kzm::check
