// SPDX-License-Identifier: MIT
// The simulated plant behind the station, so that it is alive: telemetry that moves,
// teleindication that changes now and then (change queue and SOE queue, millisecond
// stamps), energy counters that grow, and a device behind each command queue that
// answers telecontrol commands after the point's delay and switches the point's linked
// teleindication when an execute succeeds.
//
// Driven by step(now) with steady-clock milliseconds; it owns no timer, so a test can
// run it on any clock. Random choices come from one generator seeded by the file.
// Telecontrol reaches it through the command router (commands/command_router.h): it owns
// every number of its devices that no field device owns.
// Threads: step_plant (the points) runs on one thread, take and serve(devNo) on the
// thread of each device's channels; the teleindication states both may switch are kept
// under a lock. A host steps the plant at next_due_ms and serves a device at
// serve_due_ms: a device that took no command has nothing to serve.
#ifndef ZELHOST_SIMULATION_H
#define ZELHOST_SIMULATION_H

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include <standin/host.h>

#include "commands/command_router.h"
#include "station/station.h"

namespace zelhost {

class Simulation : public CommandOwner {
 public:
  // Device numbers: the queues the device answers and the changes go to.
  Simulation(standin::Host &host, const Outstation &station, std::vector<int> devices);

  // The plant and every device.
  void step(int64_t now_ms);
  // Telemetry, teleindication and counters move.
  void step_plant(int64_t now_ms);
  // A telecontrol routed here: taken now, answered once the point's delay has passed.
  void take(int devNo, standin::Command &cmd, int64_t now_ms) override;
  // The device behind one command queue answers the commands it took that are due.
  void serve(int devNo, int64_t now_ms);
  // When serve(devNo) next has a command to answer; INT64_MAX when none waits.
  int64_t serve_due_ms(int devNo) const;
  // A value set from outside (a test script, through the API), on the thread of
  // step_plant: moving telemetry and counters go on from it; a teleindication that
  // changes state enters the change and SOE queues as any change does. False when the
  // outstation has no such point.
  bool write(standin::Family f, int appno, double value);
  // A teleindication switched to its other state; false when there is no such point.
  bool toggle_yx(int appno);
  // When step_plant next has something to do: 0 before its first step, INT64_MAX never.
  int64_t next_due_ms() const;
  // One line per answered command and per switched point.
  std::function<void(int devNo, const std::string &text)> note;
  // When set, teleindication changes go here instead of straight into every device's
  // change and SOE queues.
  std::function<void(int yxNo, bool state, const zel_datetime_t &when)> record;

 private:
  struct Moving {
    int appno;
    int order;
    double initial;
    double value;
    const MotionRule *rule;
    standin::Task::YcValue *slot;  // where the host keeps it, or null: set through the host
  };
  struct Counter {
    int appno;
    uint32_t value;
    standin::Task::DdValue *slot;
  };
  struct Pending {
    int64_t due_ms;
    const Point *point;  // null: no such telecontrol point
  };

  void move_yc(int64_t now_ms);
  void change_random_yx();
  void grow_dd();
  void answer(int devNo, standin::Command &cmd, const Point *point);
  void set_yx(int appno, bool state);
  bool due(int64_t &next, int period_ms, int64_t now_ms);
  std::map<uint64_t, Pending> *pending_of(int devNo);

  standin::Host &host_;
  const Outstation &station_;
  std::vector<int> devices_;
  zel_task_t task_;
  // A few bytes of state rather than a Mersenne twister's 5 KiB: every period touches it,
  // for each of thousands of outstations, and a walk asks for nothing finer.
  std::minstd_rand rng_;
  MotionRule default_rule_;
  std::vector<Moving> yc_;
  std::vector<Counter> dd_;
  std::vector<int> free_yx_;               // appnos the simulation may flip
  std::map<int, int> yx_no_;               // appno -> yx number
  std::mutex yx_lock_;                     // yx_state_
  std::map<int, bool> yx_state_;           // appno -> state
  std::map<int, const Point *> yk_by_no_;  // telecontrol number of commands -> point
  // The commands each device took, by command id; in the order of devices_.
  std::vector<std::map<uint64_t, Pending>> pending_;
  int64_t next_yc_ = 0, next_yx_ = 0, next_dd_ = 0;
  bool started_ = false;
};

}  // namespace zelhost

#endif  // ZELHOST_SIMULATION_H
