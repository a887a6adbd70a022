// SPDX-License-Identifier: MIT
// A small master for tests: builds request frames, sends them over a connected file
// descriptor (a TCP socket or the master side of a pty) and reads whole reply frames.
// Every wait is bounded by a time-out and returns empty instead of blocking.
#ifndef ZELHOST_TEST_MASTER_H
#define ZELHOST_TEST_MASTER_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "test_support/station.h"

namespace zhtest {

// Frames are built with the helpers of the driver's tests: hex, to_hex, request, frame_of.
using kztest::Bytes;

// A TCP connection to 127.0.0.1:port, or -1; from the loopback address `from` when given.
int connect_loopback(int port, const char *from = nullptr);
// A listening socket on 127.0.0.1 and a free port, or -1.
int listen_loopback(int &port);
// The next connection to a listening socket within the time, or -1.
int accept_within(int listener, int timeout_ms = 10000);

class Master {
 public:
  explicit Master(int fd) : fd_(fd) {}
  ~Master() { close(); }
  Master(const Master &) = delete;
  Master &operator=(const Master &) = delete;

  bool ok() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  void close();
  bool send(const Bytes &bytes);
  // The next whole frame (EB 90 through checksum), or nothing within the time.
  std::optional<Bytes> frame(int timeout_ms = 5000);
  std::optional<Bytes> exchange(const Bytes &req) { return send(req) ? frame() : std::nullopt; }
  // True when the peer closes the connection within the time.
  bool closed_by_peer(int timeout_ms = 5000);

 private:
  bool fill(int timeout_ms);
  int fd_;
  Bytes buf_;
};

}  // namespace zhtest

#endif  // ZELHOST_TEST_MASTER_H
