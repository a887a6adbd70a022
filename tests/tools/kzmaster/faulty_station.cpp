// SPDX-License-Identifier: MIT
// Points: telemetry group 0 (32 values with every nibble in use), teleindication group 0
// (8 points), energy group 0 (16 counters), telecontrol 0 and 1 (the device succeeds) and
// 2 (it fails). No SOE records ever wait.
#include "faulty_station.h"

#include <ctime>
#include <thread>

#include <asio.hpp>
#include <fmt/format.h>

#include "frame.h"

namespace kzm::test {
namespace {

using asio::ip::tcp;

// The 12-bit mask starts to matter at i = 14: 0x123 * 14 + 0x45 = 0x102F, which becomes 0x02F.
std::uint16_t yc_raw(std::size_t i) {
  return static_cast<std::uint16_t>((0x123 * i + 0x45) & 0xFFF);
}
std::uint32_t dd_value(std::size_t i) { return static_cast<std::uint32_t>(1000 + 1111 * i); }
// Eight points in one byte, point 0 in the lowest bit: 0x5A sets points 1, 3, 4 and 6.
constexpr std::uint8_t kYxStatus = 0x5A;

// The request length each checked code must have; 0: any.
std::size_t required_length(std::uint8_t code) {
  // These lengths also guard answer(), which reads data[0] and data[1] unchecked. The length field
  // counts itself, code, address and data, so 5 means one data byte and 6 means two.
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

std::uint8_t byte(std::size_t v) { return static_cast<std::uint8_t>(v & 0xFF); }

}  // namespace

// Once the thread runs, only its handlers touch the line buffer and the selection, so neither
// needs a lock. The acceptor is built on io and must be declared after it.
struct FaultyStation::State {
  Fault fault;
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::thread thread;
  Bytes held;
  std::optional<std::uint8_t> selected;  // the telecontrol in progress
  std::uint8_t rx[512];

  Bytes reply(std::uint8_t code, std::uint8_t addr, Bytes data) {
    data.insert(data.begin(), 0);  // no SOE records wait
    Bytes f = make_frame(code, fault == Fault::address ? 0x01 : addr, data);
    // Raises the low checksum byte after the frame is built, so everything else in the frame stays
    // valid.
    if (fault == Fault::checksum && code == 0xA3) ++f[f.size() - 2];
    return f;
  }

  Bytes telemetry(std::uint8_t group) {
    Bytes d{group};
    for (std::size_t m = 0; m < 16; ++m) {
      const std::uint16_t a = group == 0 ? yc_raw(2 * m) : 0,
                          b = group == 0 ? yc_raw(2 * m + 1) : 0;
      // Two 12-bit values share three bytes, and the middle one holds b's top nibble above a's.
      // Values 0 and 1 are 0x045 and 0x168, sent as 45 10 68; with the packing fault the middle
      // byte is 01.
      const auto hi =
          fault == Fault::packing ? byte(a >> 8 << 4 | b >> 8) : byte(b >> 8 << 4 | a >> 8);
      d.insert(d.end(), {byte(a), hi, byte(b)});
    }
    return d;
  }

  Bytes energy(std::uint8_t group) {
    Bytes d{group};
    for (std::size_t i = 0; i < 16; ++i) {
      const std::uint32_t v = group == 0 ? dd_value(i) : 0;
      d.insert(d.end(), {byte(v), byte(v >> 8), byte(v >> 16), byte(v >> 24)});
    }
    // Cut before make_frame() runs, so the envelope matches the shorter data and only the counter
    // block is incomplete.
    if (fault == Fault::length) d.pop_back();
    return d;
  }

  static Bytes now() {
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    return {byte(tm.tm_year - 100), byte(tm.tm_mon + 1), byte(tm.tm_mday),
            byte(tm.tm_hour),       byte(tm.tm_min),     byte(tm.tm_sec)};
  }

  Bytes select(std::uint8_t number, std::uint8_t action) {
    // A refused select leaves an earlier selection in place; an accepted one replaces it.
    const bool ok = number <= 2 && (action == 0xCC || action == 0x33);
    if (ok) selected = number;
    const std::uint8_t echoed = ok && fault == Fault::select_echo ? 0 : action;
    return {number, echoed, byte(ok)};
  }

  Bytes finish(std::uint8_t number) {
    if (!selected) return {number, 0};
    const std::uint8_t n = *selected;
    // A selection is used up by one execute or cancel. A second one without a new select gets
    // result 0.
    selected.reset();
    return {n, byte(n != 2)};
  }

  Bytes answer(std::uint8_t code, const std::uint8_t* data) {
    switch (code) {
      case 0xA0:
        return now();
      case 0xA2:
        return telemetry(data[0]);
      case 0xA3: {
        Bytes d(194, 0);
        d[0] = kYxStatus;
        return d;
      }
      case 0xA5:
        return energy(data[0]);
      case 0xAB:
        return select(data[0], data[1]);
      case 0xAC:
      case 0xAD:
        return finish(data[0]);
      default:
        return {};
    }
  }

  // Frames are taken from the front of what is held, one byte dropped after a bad one.
  void read_frames(tcp::socket& s) {
    for (;;) {
      const std::uint8_t sync[] = {kSync1, kSync2};
      auto at = std::search(held.begin(), held.end(), std::begin(sync), std::end(sync));
      // With no sync pair found, the last byte is kept, since it may be the first half of a pair
      // split between two reads.
      if (at == held.end() && !held.empty()) --at;
      held.erase(held.begin(), at);
      const auto length = length_field(held);
      if (!length) return;
      if (*length < kMinLength || *length + 4 > kMaxFrameSize) {
        // Dropping one byte rather than the claimed length lets the search find a real frame that
        // starts inside the bad one.
        held.erase(held.begin());
        continue;
      }
      if (held.size() < *length + 4) return;
      const std::size_t size = *length + 4;
      const std::uint16_t sent = static_cast<std::uint16_t>(held[size - 2] | held[size - 1] << 8);
      if (checksum(std::span(held).subspan(2, *length)) != sent) {
        held.erase(held.begin());
        continue;
      }
      const Bytes frame(held.begin(), held.begin() + static_cast<std::ptrdiff_t>(size));
      held.erase(held.begin(), held.begin() + static_cast<std::ptrdiff_t>(size));
      const std::size_t need = required_length(frame[4]);
      // The frame has already been removed from the buffer, so a wrong length for its code costs
      // the master its answer but not the frames behind it.
      if (need != 0 && need != *length) continue;
      std::error_code ec;
      asio::write(s, asio::buffer(reply(frame[4], frame[5], answer(frame[4], frame.data() + 6))),
                  ec);
    }
  }

  void serve(std::shared_ptr<tcp::socket> s) {
    // One read is pending at a time, so rx is free again when serve() is re-armed. The captured
    // pointer keeps the socket open; when a read fails, it is released and the next master is
    // awaited.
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
  // Port 0 lets the system pick a free port, which address() reads back from the acceptor.
  const tcp::endpoint at(asio::ip::make_address("127.0.0.1"), 0);
  state_->acceptor.open(at.protocol());
  state_->acceptor.bind(at);
  state_->acceptor.listen();
  // The accept must be pending before the thread starts, because run() returns at once when io has
  // no work.
  state_->accept();
  state_->thread = std::thread([s = state_.get()] { s->io.run(); });
}

FaultyStation::~FaultyStation() {
  // A pending accept or read would keep run() going forever, so stop() comes before join(). The
  // state is freed only after the thread has ended.
  state_->io.stop();
  state_->thread.join();
}

std::string FaultyStation::address() const {
  return "127.0.0.1:" + std::to_string(state_->acceptor.local_endpoint().port());
}

// Values come from the same functions and constant the replies use, so file and line agree;
// telemetry value 0 is written as 69.0 (0x45). The telecontrol entries must be kept in step with
// select() and finish() by hand.
std::string faulty_station_toml() {
  std::string yc;
  for (std::size_t i = 0; i < 32; ++i)
    yc += fmt::format("[[yc]]\nappno = {}\ngroup = 0\norder = {}\nvalue = {}.0\n", i, i, yc_raw(i));
  std::string yx;
  for (std::size_t i = 0; i < 8; ++i)
    yx += fmt::format("[[yx]]\nappno = {}\ngroup = 0\norder = {}\nvalue = {}\n", i, i,
                      (kYxStatus >> i & 1) ? "true" : "false");
  std::string dd;
  for (std::size_t i = 0; i < 16; ++i)
    dd += fmt::format("[[dd]]\nappno = {}\ngroup = 0\norder = {}\nvalue = {}\n", i, i, dd_value(i));
  return "[task]\nname = \"double\"\nhandle = 1\n[task.attributes]\nYkLifeCycle = 60\n"
         "YkRespTimeout = 10\n" +
         yc + yx + dd +
         "[[yk]]\nappno = 0\ngroup = 0\ncount = 2\n"
         "[[yk]]\nappno = 2\ngroup = 0\norder = 2\nanswer = \"failure\"\n"
         "[simulation]\nenabled = false\n";
}

}  // namespace kzm::test
