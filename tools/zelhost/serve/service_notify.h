// SPDX-License-Identifier: MIT
// Telling systemd how the service stands, through the notify socket it names in
// NOTIFY_SOCKET (a path, or an abstract name after '@'): READY=1 once the station
// listens, WATCHDOG=1 while its workers run, STOPPING=1 when it stops. WATCHDOG_USEC
// (for this process, when WATCHDOG_PID names it) says how often the watchdog wants a
// ping. Without NOTIFY_SOCKET nothing is sent.
#ifndef ZELHOST_SERVICE_NOTIFY_H
#define ZELHOST_SERVICE_NOTIFY_H

#include <chrono>
#include <optional>
#include <string>

namespace zelhost {

class ServiceNotify {
 public:
  // From the environment.
  ServiceNotify();
  ~ServiceNotify();
  ServiceNotify(const ServiceNotify &) = delete;
  ServiceNotify &operator=(const ServiceNotify &) = delete;

  bool enabled() const { return fd_ >= 0; }
  // The watchdog's time-out, when it wants pings.
  std::optional<std::chrono::microseconds> watchdog() const { return watchdog_; }
  // One datagram of "KEY=VALUE" lines; false when it could not be sent. From any thread.
  bool send(const std::string &state) const;

 private:
  int fd_ = -1;
  std::string address_;  // sockaddr_un path bytes, a leading NUL for an abstract name
  std::optional<std::chrono::microseconds> watchdog_;
};

}  // namespace zelhost

#endif  // ZELHOST_SERVICE_NOTIFY_H
