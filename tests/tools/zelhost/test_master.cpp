// SPDX-License-Identifier: MIT
#include "test_master.h"

#include <poll.h>
#include <unistd.h>

#include <chrono>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "test_support/loopback.h"

namespace zhtest {

// Opens loopback sockets for tests and exchanges length-prefixed frames over a descriptor. The
// free functions hand back a descriptor that the caller owns, or -1 after closing what they
// opened. Master takes over such a descriptor and closes it. Incoming bytes pass from fill() into
// buf_, where frame() cuts them into frames, so bytes read early survive between calls.
int connect_loopback(int port, const char *from) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd >= 0 && from) {
    // The port stays 0, so the bind fixes only the source address and the kernel picks the source
    // port.
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, from, &local.sin_addr);
    if (::bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0) {
      ::close(fd);
      return -1;
    }
  }
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0) return fd;
  if (fd >= 0) ::close(fd);
  return -1;
}

int listen_loopback(int &port) {
  port = 0;
  return kztest::bind_loopback(port, 4);
}

int accept_within(int listener, int timeout_ms) {
  pollfd p{listener, POLLIN, 0};
  if (::poll(&p, 1, timeout_ms) <= 0) return -1;
  return ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
}

void Master::close() {
  if (fd_ >= 0) ::close(fd_);
  // With -1 here, a second close, such as the destructor's, does nothing.
  fd_ = -1;
}

bool Master::send(const Bytes &bytes) {
  size_t done = 0;
  while (fd_ >= 0 && done < bytes.size()) {
    // A write may take only part of the bytes, so the loop goes on from done.
    ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return fd_ >= 0;
}

// Reads what is there within the time; false on time-out, end or error.
bool Master::fill(int timeout_ms) {
  pollfd p{fd_, POLLIN, 0};
  if (fd_ < 0 || ::poll(&p, 1, timeout_ms) <= 0) return false;
  uint8_t tmp[4096];
  ssize_t n = ::read(fd_, tmp, sizeof tmp);
  if (n <= 0) return false;
  buf_.insert(buf_.end(), tmp, tmp + n);
  return true;
}

std::optional<Bytes> Master::frame(int timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    while (buf_.size() >= 2 && !(buf_[0] == 0xEB && buf_[1] == 0x90)) buf_.erase(buf_.begin());
    if (buf_.size() >= 4) {
      // The length is little-endian and leaves out four bytes: EB 90 05 00 gives 5 + 0 + 4 = 9
      // bytes in all.
      size_t len = buf_[2] + 256u * buf_[3] + 4;
      if (buf_.size() >= len) {
        Bytes f(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(len));
        // Bytes after the frame stay buffered for the next call.
        buf_.erase(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(len));
        return f;
      }
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // Each round waits only for the remainder, so a trickle of bytes can't extend the deadline.
    if (left.count() <= 0 || !fill(static_cast<int>(left.count()))) return std::nullopt;
  }
}

// End of stream and a read error both count as closed; data that arrives instead gives false and
// is consumed.
bool Master::closed_by_peer(int timeout_ms) {
  pollfd p{fd_, POLLIN, 0};
  if (fd_ < 0 || ::poll(&p, 1, timeout_ms) <= 0) return false;
  uint8_t tmp[64];
  return ::read(fd_, tmp, sizeof tmp) <= 0;
}

}  // namespace zhtest
