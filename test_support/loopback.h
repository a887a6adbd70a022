// SPDX-License-Identifier: MIT
// Loopback TCP sockets for the tests that play a device, a master or a port nobody
// answers on.
#ifndef KZ_TEST_LOOPBACK_H
#define KZ_TEST_LOOPBACK_H

#include <unistd.h>

#include <cstdint>

#include <netinet/in.h>
#include <sys/socket.h>

namespace kztest {

// A socket bound to 127.0.0.1:port (0: one the system picks), listening when `backlog`
// is above 0; `port` is set to the port it has. -1 when that cannot be had. A socket
// bound without listening refuses every connection and keeps the port from others.
inline int bind_loopback(int &port, int backlog = 0, bool reuse_address = false) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int one = 1;
  if (reuse_address) ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  socklen_t len = sizeof a;
  if (::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
      (backlog > 0 && ::listen(fd, backlog) != 0) ||
      ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) != 0) {
    ::close(fd);
    return -1;
  }
  port = ntohs(a.sin_port);
  return fd;
}

}  // namespace kztest

#endif  // KZ_TEST_LOOPBACK_H
