// SPDX-License-Identifier: MIT
// Telecontrol reaches whoever operates the point through one path: the router walks a
// device's command queue once and hands each telecontrol just queued there to the owner
// of its number, a simulated device or a field device behind the gateway. The owner
// takes it (state sent) and answers it later through the host. A number without an owner
// is left queued, and the driver's response time-out ends it.
//
// The owners are set up before serving starts and do not change. route(devNo) runs on
// the thread of the channels on that device, after a pass of one of them: only a pass of
// a driver queues commands.
#ifndef ZELHOST_COMMAND_ROUTER_H
#define ZELHOST_COMMAND_ROUTER_H

#include <cstdint>
#include <map>

#include <standin/host.h>

namespace zelhost {

class CommandOwner {
 public:
  virtual ~CommandOwner() = default;
  // A telecontrol on `devNo` with one of the owner's numbers, in state queued.
  virtual void take(int devNo, standin::Command &cmd, int64_t now_ms) = 0;
};

class CommandRouter {
 public:
  explicit CommandRouter(standin::Host &host) : host_(host) {}

  // Telecontrol number `no` on device `devNo` goes to `owner`.
  void own(int devNo, int no, CommandOwner &owner) { devices_[devNo].by_no[no] = &owner; }
  // The numbers of `devNo` that no owner has of its own go to `owner`.
  void own_rest(int devNo, CommandOwner &owner) { devices_[devNo].rest = &owner; }

  // Every queued telecontrol of the device to its owner.
  void route(int devNo, int64_t now_ms);

 private:
  struct Owners {
    std::map<int, CommandOwner *> by_no;
    CommandOwner *rest = nullptr;
  };
  standin::Host &host_;
  std::map<int, Owners> devices_;
};

}  // namespace zelhost

#endif  // ZELHOST_COMMAND_ROUTER_H
