// SPDX-License-Identifier: MIT
// Points: telemetry group 0 (32 values, negative ones and ones above 2047 among them, each
// with a 12-bit field of its own), teleindication group 0 (8 points, positions 0 and 4
// set) and group 1 (4 points: 0 and 1 switched by telecontrol 0 and 1, 2 set, 3 clear),
// energy group 0 (16 counters whose four bytes all differ), telecontrol 0 and 1 (the
// device succeeds; an execute to close sets the linked point, one to open clears it) and
// 2 (it fails). A switched point's change waits for the next telemetry reply, its SOE
// record for the SOE requests, 12 at most a reply.
#include "support/faulty_station.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <deque>
#include <thread>

#include <asio.hpp>
#include <fmt/format.h>

#include "codec/frame.h"

namespace kzm::test {
namespace {

using asio::ip::tcp;
using std::chrono::system_clock;

constexpr double kYcValues[32] = {-2048, -1,    42,   1,     2047,  2100, 4090, 5000,
                                  -3000, 2.9,   -2.9, 100.7, -1234, 3333, 1111, -2047,
                                  2730,  -1365, 819,  3276,  -546,  1638, 273,  4000,
                                  -3500, 1500,  -700, 2600,  -100,  3900, 600,  -1900};

std::uint32_t dd_value(std::size_t i) {
  const auto k = static_cast<std::uint32_t>(i);
  return (0x11 + 15 * k) << 24 | (0x22 + 7 * k) << 16 | (0x33 + 5 * k) << 8 | (0x44 + 3 * k);
}

constexpr std::uint8_t kGroup0Status = 0x11;
constexpr std::uint8_t kGroup1Fixed = 0x04;  // position 2 set, 3 clear; 0 and 1 switched
constexpr int kSwitchedGroup = 1;
constexpr std::size_t kSoePerReply = 12;

std::uint8_t byte(std::size_t v) { return static_cast<std::uint8_t>(v & 0xFF); }

std::uint8_t reversed(std::uint8_t b) {
  std::uint8_t r = 0;
  for (int i = 0; i < 8; ++i) r = static_cast<std::uint8_t>(r | ((b >> i & 1) << (7 - i)));
  return r;
}

// The request length each checked code must have; 0: any.
std::size_t required_length(std::uint8_t code) {
  switch (code) {
    case 0xA0:
      return 10;
    case 0xA2:
    case 0xA5:
    case 0xAC:
    case 0xAD:
      return 5;
    case 0xA3:
      return 4;
    case 0xAB:
      return 6;
    default:
      return 0;
  }
}

struct Change {
  int group;
  std::uint8_t before;  // the group's status before the change
};

struct SoeRecord {
  system_clock::time_point at;
  int group;
  int position;
  bool state;
};

}  // namespace

struct FaultyStation::State {
  Fault fault;
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::thread thread;
  Bytes held;
  std::optional<std::uint8_t> selected;  // the telecontrol in progress
  std::uint8_t selected_action = 0;
  std::uint8_t switched = 0;  // the states of group 1's positions 0 and 1
  std::vector<Change> changes;
  std::deque<SoeRecord> soe;
  std::uint8_t rx[512];

  std::uint8_t soe_flag() const {
    if (fault == Fault::soe_flag_count) return byte(std::min<std::size_t>(soe.size(), 255));
    return !soe.empty() && fault != Fault::soe_flag_never ? 1 : 0;
  }

  Bytes reply(std::uint8_t code, std::uint8_t addr, Bytes data) {
    data.insert(data.begin(), soe_flag());
    Bytes f = make_frame(code, fault == Fault::address ? 0x01 : addr, data);
    if (fault == Fault::checksum && code == 0xA3) ++f[f.size() - 2];
    return f;
  }

  std::uint16_t yc_raw(std::size_t i) const {
    auto v = static_cast<long long>(kYcValues[i]);
    if (fault == Fault::yc_clamped) v = std::clamp(v, -2048LL, 2047LL);
    return static_cast<std::uint16_t>(v & 0xFFF);
  }

  Bytes telemetry(std::uint8_t group) {
    Bytes d{group};
    for (std::size_t m = 0; m < 16; ++m) {
      const std::uint16_t a = group == 0 ? yc_raw(2 * m) : 0,
                          b = group == 0 ? yc_raw(2 * m + 1) : 0;
      const auto hi =
          fault == Fault::packing ? byte(a >> 8 << 4 | b >> 8) : byte(b >> 8 << 4 | a >> 8);
      d.insert(d.end(), {byte(a), hi, byte(b)});
    }
    std::vector<int> sent;
    for (const Change& c : changes) {
      if (fault != Fault::changed_duplicates && std::ranges::count(sent, c.group) > 0) continue;
      sent.push_back(c.group);
      const std::uint8_t status = fault == Fault::changed_stale ? c.before : status_of(c.group);
      d.insert(d.end(), {byte(static_cast<std::size_t>(c.group)), wire_status(status)});
    }
    changes.clear();
    return d;
  }

  std::uint8_t status_of(int group) const {
    if (group == 0) return kGroup0Status;
    if (group == kSwitchedGroup) return kGroup1Fixed | switched;
    return 0;
  }

  std::uint8_t wire_status(std::uint8_t status) const {
    return fault == Fault::yx_bit_order ? reversed(status) : status;
  }

  Bytes all_yx() const {
    Bytes d(194, 0);
    for (int g = 0; g < 2; ++g) d[static_cast<std::size_t>(g)] = wire_status(status_of(g));
    return d;
  }

  Bytes energy(std::uint8_t group) const {
    Bytes d{group};
    for (std::size_t i = 0; i < 16; ++i) {
      const std::uint32_t v = group == 0 ? dd_value(i) : 0;
      if (fault == Fault::dd_byte_order)
        d.insert(d.end(), {byte(v >> 24), byte(v >> 16), byte(v >> 8), byte(v)});
      else
        d.insert(d.end(), {byte(v), byte(v >> 8), byte(v >> 16), byte(v >> 24)});
    }
    if (fault == Fault::length) d.pop_back();
    return d;
  }

  // Year, month, day, hour, minute, second, with the year less `base`.
  static Bytes calendar(system_clock::time_point at, int base) {
    const std::time_t t = system_clock::to_time_t(at);
    std::tm tm{};
    localtime_r(&t, &tm);
    return {byte(static_cast<std::size_t>(tm.tm_year + 1900 - base)),
            byte(static_cast<std::size_t>(tm.tm_mon + 1)),
            byte(static_cast<std::size_t>(tm.tm_mday)),
            byte(static_cast<std::size_t>(tm.tm_hour)),
            byte(static_cast<std::size_t>(tm.tm_min)),
            byte(static_cast<std::size_t>(tm.tm_sec))};
  }

  Bytes time_sync() const {
    auto now = system_clock::now();
    if (fault == Fault::clock_hour) now += std::chrono::hours(1);
    return calendar(now, fault == Fault::clock_century ? 1900 : 2000);
  }

  Bytes soe_entries() {
    Bytes d;
    for (std::size_t k = 0; k < kSoePerReply && !soe.empty(); ++k) {
      const SoeRecord e = soe.front();
      soe.pop_front();
      Bytes entry = calendar(e.at, fault == Fault::soe_year ? 1900 : 2000);
      const auto ms = static_cast<std::size_t>(
          std::chrono::duration_cast<std::chrono::milliseconds>(e.at.time_since_epoch()).count() %
          1000);
      const bool swap = fault == Fault::soe_identity;
      entry.insert(
          entry.end(),
          {byte(ms), byte(ms >> 8), byte(static_cast<std::size_t>(swap ? e.position : e.group)),
           byte(static_cast<std::size_t>(swap ? e.group : e.position)), byte(e.state)});
      entry.resize(20, 0);
      d.insert(d.end(), entry.begin(), entry.end());
    }
    return d;
  }

  Bytes select(std::uint8_t number, std::uint8_t action) {
    const bool ok = number <= 2 && (action == 0xCC || action == 0x33);
    if (ok) {
      selected = number;
      selected_action = action;
    }
    const std::uint8_t echoed = ok && fault == Fault::select_echo ? 0 : action;
    return {number, echoed, byte(ok)};
  }

  void switch_point(int position, bool state) {
    const auto bit = static_cast<std::uint8_t>(1u << position);
    if (((switched & bit) != 0) == state) return;
    changes.push_back({kSwitchedGroup, status_of(kSwitchedGroup)});
    switched = static_cast<std::uint8_t>(state ? switched | bit : switched & ~bit);
    soe.push_back({system_clock::now(), kSwitchedGroup, position, state});
  }

  Bytes finish(std::uint8_t code, std::uint8_t number) {
    if (!selected) return {number, 0};
    const std::uint8_t n = *selected;
    selected.reset();
    const bool ok = n != 2;
    if (ok && code == 0xAD && n < 2) switch_point(n, selected_action == 0xCC);
    return {n, byte(ok)};
  }

  Bytes answer(std::uint8_t code, const std::uint8_t* data) {
    switch (code) {
      case 0xA0:
        return time_sync();
      case 0xA2:
        return telemetry(data[0]);
      case 0xA3:
        return all_yx();
      case 0xA5:
        return energy(data[0]);
      case 0xA6:
        return soe_entries();
      case 0xAB:
        return select(data[0], data[1]);
      case 0xAC:
      case 0xAD:
        return finish(code, data[0]);
      default:
        return {};
    }
  }

  bool length_fits(std::uint8_t code, std::size_t length) const {
    if (fault == Fault::yk_length && (code == 0xAB || code == 0xAC)) return true;
    const std::size_t need = required_length(code);
    if (need == 0 && fault == Fault::fixed_empty_length) return length == 4;
    return need == 0 || need == length;
  }

  // The largest frame it takes, and whether a longer length is dropped before its bytes.
  std::size_t max_frame() const { return fault == Fault::short_buffer ? 512 : kMaxFrameSize; }
  bool drop_long(std::size_t length) const {
    if (length + 4 <= max_frame()) return false;
    return fault != Fault::long_length_waits || held.size() >= kMaxFrameSize;
  }

  // Frames are taken from the front of what is held, one byte dropped after a bad one.
  void read_frames(tcp::socket& s) {
    for (;;) {
      const std::uint8_t sync[] = {kSync1, kSync2};
      auto at = std::search(held.begin(), held.end(), std::begin(sync), std::end(sync));
      if (at == held.end() && !held.empty()) --at;
      held.erase(held.begin(), at);
      const auto length = length_field(held);
      if (!length) return;
      if (*length < kMinLength || drop_long(*length)) {
        held.erase(held.begin());
        continue;
      }
      if (held.size() < *length + 4) return;
      const std::size_t size = *length + 4;
      const std::uint16_t sent = static_cast<std::uint16_t>(held[size - 2] | held[size - 1] << 8);
      if (checksum(std::span(held).subspan(2, *length)) != sent) {
        const std::size_t drop = fault == Fault::whole_frame_drop ? size : 1;
        held.erase(held.begin(), held.begin() + static_cast<std::ptrdiff_t>(drop));
        continue;
      }
      const Bytes frame(held.begin(), held.begin() + static_cast<std::ptrdiff_t>(size));
      held.erase(held.begin(), held.begin() + static_cast<std::ptrdiff_t>(size));
      if (!length_fits(frame[4], *length)) continue;
      std::error_code ec;
      asio::write(s, asio::buffer(reply(frame[4], frame[5], answer(frame[4], frame.data() + 6))),
                  ec);
      if (fault == Fault::one_frame_a_read) return held.clear();
    }
  }

  void serve(std::shared_ptr<tcp::socket> s) {
    s->async_read_some(asio::buffer(rx), [this, s](std::error_code ec, std::size_t n) {
      if (ec) return accept();
      held.insert(held.end(), rx, rx + n);
      read_frames(*s);
      serve(s);
    });
  }

  // One master at a time: the next is taken when the last one leaves.
  void accept() {
    held.clear();
    selected.reset();
    acceptor.async_accept([this](std::error_code ec, tcp::socket socket) {
      if (!ec) serve(std::make_shared<tcp::socket>(std::move(socket)));
    });
  }
};

FaultyStation::FaultyStation(Fault fault) : state_(std::make_unique<State>()) {
  state_->fault = fault;
  const tcp::endpoint at(asio::ip::make_address("127.0.0.1"), 0);
  state_->acceptor.open(at.protocol());
  state_->acceptor.bind(at);
  state_->acceptor.listen();
  state_->accept();
  state_->thread = std::thread([s = state_.get()] { s->io.run(); });
}

FaultyStation::~FaultyStation() {
  state_->io.stop();
  state_->thread.join();
}

std::string FaultyStation::address() const {
  return "127.0.0.1:" + std::to_string(state_->acceptor.local_endpoint().port());
}

// The simulation is on, and every point the check judges is static: the values hold
// still as the file says.
std::string faulty_station_toml() {
  std::string yc;
  for (std::size_t i = 0; i < 32; ++i)
    yc += fmt::format("[[yc]]\nappno = {}\ngroup = 0\norder = {}\nvalue = {:.1f}\nstatic = true\n",
                      i, i, kYcValues[i]);
  std::string yx;
  for (std::size_t i = 0; i < 12; ++i) {
    const std::uint8_t status = i < 8 ? kGroup0Status : kGroup1Fixed;
    yx += fmt::format("[[yx]]\nappno = {}\ngroup = {}\norder = {}\nvalue = {}\n{}", i, i / 8, i % 8,
                      (status >> (i % 8) & 1) ? "true" : "false",
                      i == 8 || i == 9 ? "" : "static = true\n");
  }
  std::string dd;
  for (std::size_t i = 0; i < 16; ++i)
    dd += fmt::format("[[dd]]\nappno = {}\ngroup = 0\norder = {}\nvalue = {}\nstatic = true\n", i,
                      i, dd_value(i));
  return "[task]\nname = \"double\"\nhandle = 1\n[task.attributes]\nYkLifeCycle = 60\n"
         "YkRespTimeout = 10\n" +
         yc + yx + dd +
         "[[yk]]\nappno = 0\ngroup = 0\ncount = 2\nlinked_yx = 8\n"
         "[[yk]]\nappno = 2\ngroup = 0\norder = 2\nanswer = \"failure\"\n"
         "[simulation]\nenabled = true\n";
}

}  // namespace kzm::test
