// SPDX-License-Identifier: MIT
#include "serve/service_notify.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include <sys/socket.h>
#include <sys/un.h>

namespace zelhost {

// Reads the notify socket's name and the watchdog time-out from the environment once, then sends
// each state as a datagram to that address. A missing or unusable name leaves fd_ at -1, which
// makes send() return false.
ServiceNotify::ServiceNotify() {
  const char *socket_name = std::getenv("NOTIFY_SOCKET");
  if (!socket_name || (socket_name[0] != '/' && socket_name[0] != '@')) return;
  address_ = socket_name;
  if (address_.size() >= sizeof(sockaddr_un{}.sun_path)) return;
  if (address_[0] == '@') address_[0] = '\0';
  fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  const char *usec = std::getenv("WATCHDOG_USEC");
  const char *pid = std::getenv("WATCHDOG_PID");
  // Without WATCHDOG_PID the time-out applies to this process; with another process's number it is
  // ignored.
  if (usec && (!pid || std::strtol(pid, nullptr, 10) == ::getpid())) {
    long long us = std::strtoll(usec, nullptr, 10);
    if (us > 0) watchdog_ = std::chrono::microseconds(us);
  }
}

ServiceNotify::~ServiceNotify() {
  if (fd_ >= 0) ::close(fd_);
}

bool ServiceNotify::send(const std::string &state) const {
  if (fd_ < 0) return false;
  sockaddr_un to{};
  to.sun_family = AF_UNIX;
  std::memcpy(to.sun_path, address_.data(), address_.size());
  // The length covers just the name's bytes, because in an abstract name trailing zeros would
  // count as part of it: "@zel" adds 4 to the offset.
  socklen_t len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + address_.size());
  return ::sendto(fd_, state.data(), state.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr *>(&to),
                  len) == static_cast<ssize_t>(state.size());
}

}  // namespace zelhost
