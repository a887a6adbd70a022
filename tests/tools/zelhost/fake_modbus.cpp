// SPDX-License-Identifier: MIT
#include "fake_modbus.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>

#include <netinet/in.h>
#include <sys/socket.h>

#include "test_support/loopback.h"

namespace zhtest {

namespace {

uint16_t word_at(const uint8_t *p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

// High byte first, the order word_at reads: 0x1234 goes out as 0x12, 0x34.
void put_word(std::vector<uint8_t> &out, unsigned w) {
  out.push_back(static_cast<uint8_t>(w >> 8 & 0xFF));
  out.push_back(static_cast<uint8_t>(w & 0xFF));
}

// Reads exactly n bytes within 2 s; false on time-out or end.
bool read_exactly(int fd, uint8_t *buf, size_t n) {
  size_t have = 0;
  while (have < n) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 2000) <= 0) return false;
    ssize_t got = ::read(fd, buf + have, n - have);
    if (got <= 0) return false;
    have += static_cast<size_t>(got);
  }
  return true;
}

}  // namespace

FakeModbus::FakeModbus() {
  if (::pipe2(wake_, O_CLOEXEC) != 0 || !listen_on(0)) return;
  thread_ = std::thread([this] { run(); });
}

FakeModbus::~FakeModbus() {
  // The flag is set before the byte is written, so the thread, woken from poll, finds it on its
  // next loop test instead of after the 1 s time-out. The join comes before the closes because
  // run() still uses these descriptors.
  stopping_ = true;
  if (wake_[1] >= 0 && ::write(wake_[1], "s", 1) < 0) {
  }
  if (thread_.joinable()) thread_.join();
  if (listener_ >= 0) ::close(listener_);
  if (holder_ >= 0) ::close(holder_);
  for (int fd : wake_)
    if (fd >= 0) ::close(fd);
}

bool FakeModbus::listen_on(int port) {
  int fd = kztest::bind_loopback(port, 4, true);
  if (fd < 0) return false;
  std::lock_guard lock(mutex_);
  listener_ = fd;
  port_ = port;
  return true;
}

// Takes hold with the next answer built; one already dripping keeps its pace, as run() has copied
// drip_ms.
void FakeModbus::misbehave(const Misbehaviour &m) {
  std::lock_guard lock(mutex_);
  bad_ = m;
}

void FakeModbus::set_register(int address, uint16_t value) {
  std::lock_guard lock(mutex_);
  registers_[static_cast<size_t>(address)] = value;
}

uint16_t FakeModbus::get_register(int address) {
  std::lock_guard lock(mutex_);
  return registers_[static_cast<size_t>(address)];
}

bool FakeModbus::get_coil(int address) {
  std::lock_guard lock(mutex_);
  return coils_[static_cast<size_t>(address)] != 0;
}

std::vector<Taken> FakeModbus::taken() {
  std::lock_guard lock(mutex_);
  return taken_;
}

void FakeModbus::go_away() {
  // Set before the wake byte, since run() looks at away_ only when it reads one. The wait below
  // ends after about 2 s even if the listener is still open.
  away_ = true;
  if (::write(wake_[1], "a", 1) < 0) return;
  // The thread closes the listener and the connection; wait for it.
  for (int i = 0; i < 200; ++i) {
    {
      std::lock_guard lock(mutex_);
      if (listener_ < 0) return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

bool FakeModbus::come_back() {
  // The exchange takes the descriptor over from holder_, so the destructor cannot close it a
  // second time. Listening on the held socket keeps the port; a fresh bind is the fallback.
  int held = holder_.exchange(-1);
  if (held >= 0 && ::listen(held, 4) == 0) {
    std::lock_guard lock(mutex_);
    listener_ = held;
  } else {
    if (held >= 0) ::close(held);
    if (!listen_on(port_)) return false;
  }
  // Cleared before the wake byte, or run() would close the new listener again. The byte makes
  // run() poll the new listener at once.
  away_ = false;
  return ::write(wake_[1], "b", 1) == 1;
}

// While away the port stays bound without listening: a connection is refused, and no
// other program's outgoing connection can take the port meanwhile.
void FakeModbus::hold_port() {
  int port = port_;
  holder_ = kztest::bind_loopback(port, 0, true);
}

void FakeModbus::run() {
  std::vector<int> conns;  // every connection is served, as a device serves its masters
  auto close_all = [&] {
    for (int c : conns) ::close(c);
    conns.clear();
  };
  while (!stopping_) {
    int listener;
    {
      std::lock_guard lock(mutex_);
      listener = listener_;
    }
    // Slots 0 and 1 are fixed and connections start at 2. While away the listener is -1, which
    // poll ignores.
    std::vector<pollfd> fds{{wake_[0], POLLIN, 0}, {listener, POLLIN, 0}};
    for (int c : conns) fds.push_back({c, POLLIN, 0});
    if (::poll(fds.data(), fds.size(), 1000) <= 0) continue;
    if (fds[0].revents) {
      char c;
      if (::read(wake_[0], &c, 1) < 0) continue;
      if (away_) {
        close_all();
        // Held until hold_port() returns, so go_away() cannot see the listener gone before holder_
        // is set; hold_port() must therefore not lock mutex_ itself.
        std::lock_guard lock(mutex_);
        if (listener_ >= 0) ::close(listener_);
        listener_ = -1;
        hold_port();
      }
      continue;
    }
    if (listener >= 0 && (fds[1].revents & POLLIN)) {
      int c = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (c >= 0) conns.push_back(c);
    }
    for (size_t k = 2; k < fds.size(); ++k) {
      if (!fds[k].revents) continue;
      int conn = fds[k].fd;
      uint8_t req[260];
      bool ok = read_exactly(conn, req, 7);
      // The length counts from the unit byte, which is already among the first 7, hence length - 1
      // more. A length of 6 gives a 12-byte request. At least 2 guarantees a function code at
      // req[7]; at most 253 ends at byte 259, inside the buffer.
      size_t length = ok ? word_at(req + 4) : 0;
      ok = ok && length >= 2 && length <= 253 && read_exactly(conn, req + 7, length - 1);
      if (ok) {
        std::vector<uint8_t> bytes = answer(req, 6 + length);
        int drip;
        {
          std::lock_guard lock(mutex_);
          drip = bad_.drip_ms;
        }
        send_answer(conn, bytes, drip);
      } else {
        ::close(conn);
        std::erase(conns, conn);
      }
    }
  }
  close_all();
}

std::vector<uint8_t> FakeModbus::answer(const uint8_t *req, size_t n) {
  std::lock_guard lock(mutex_);
  const uint8_t function = req[7];
  const unsigned address = n >= 10 ? word_at(req + 8) : 0;
  const unsigned value = n >= 12 ? word_at(req + 10) : 0;
  // Noted before any check, so refused requests appear in taken() too.
  taken_.push_back({function, static_cast<int>(address), static_cast<int>(value)});
  std::vector<uint8_t> pdu{function};
  const bool read = function >= 1 && function <= 4;
  // Last address touched: 10 registers from 5 end at 14. A read running past 65535 is refused
  // below, before any table is indexed.
  const unsigned last = read ? address + value - 1 : address;
  if (function < 1 || function > 6 || n != 12) {
    pdu = {static_cast<uint8_t>(function | 0x80), 1};
  } else if (static_cast<int>(last) >= bad_.refuse_from || last > 65535) {
    pdu = {static_cast<uint8_t>(function | 0x80), 2};
  } else if (function <= 2) {
    pdu.push_back(static_cast<uint8_t>((value + 7) / 8));
    for (unsigned i = 0; i < value; i += 8) {
      // The lowest address goes into the lowest bit: of eight coils, the first and fourth set give
      // 0x09.
      uint8_t byte = 0;
      for (unsigned b = 0; b < 8 && i + b < value; ++b)
        byte = static_cast<uint8_t>(byte | (coils_[address + i + b] ? 1u << b : 0u));
      pdu.push_back(byte);
    }
  } else if (read) {
    pdu.push_back(static_cast<uint8_t>(2 * value));
    for (unsigned i = 0; i < value; ++i) put_word(pdu, registers_[address + i]);
  } else {
    // Only 0xFF00 switches a coil on; other values clear it, and the answer echoes the value as
    // sent.
    if (function == 5) coils_[address] = value == 0xFF00;
    if (function == 6) registers_[address] = static_cast<uint16_t>(value);
    put_word(pdu, address);
    put_word(pdu, value);
  }
  std::vector<uint8_t> out;
  put_word(out, (word_at(req) + static_cast<unsigned>(bad_.transaction_step)) & 0xFFFF);
  put_word(out, 0);
  // One more than the PDU, for the unit byte that follows.
  put_word(out, static_cast<unsigned>(pdu.size() + 1));
  out.push_back(bad_.unit >= 0 ? static_cast<uint8_t>(bad_.unit) : req[6]);
  out.insert(out.end(), pdu.begin(), pdu.end());
  return out;
}

void FakeModbus::send_answer(int fd, const std::vector<uint8_t> &bytes, int drip_ms) {
  if (drip_ms <= 0) {
    if (::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) < 0) return;
    return;
  }
  for (uint8_t b : bytes) {
    std::this_thread::sleep_for(std::chrono::milliseconds(drip_ms));
    // Checked before each byte, so stopping or going away waits for one pause at most, not the
    // whole answer. MSG_NOSIGNAL keeps a master that has left from raising SIGPIPE in the test
    // process.
    if (stopping_ || away_ || ::send(fd, &b, 1, MSG_NOSIGNAL) != 1) return;
  }
}

}  // namespace zhtest
