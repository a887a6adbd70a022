// SPDX-License-Identifier: MIT
// The station as a gateway: the values of points mapped onto field devices come from
// those devices, and telecontrol on such points goes to them.
//
// Each source polls on its own thread (modbus_source.h); its readings are applied on the
// io_context thread, which owns the platform. While a source does not answer, its points
// read as not valid (telemetry and counters with init flag 0, teleindication unreadable),
// so a master sees zeros rather than stale values; one log line says it went away, with
// the reason, and one that it is back. A teleindication whose state a reading changed
// yields a change and an SOE record stamped with the time of that reading. With an event
// store the last state read of each point is kept in it, so the first reading after a
// start compares with the state before the stop: a change while the host was down gives
// its records then, stamped with that reading's time. Without a store, or for a point read
// from elsewhere than before, the first reading sets the states without records.
//
// An execute on a mapped telecontrol point becomes the write to the device, and the
// device's reply its acknowledgement: written is success, a Modbus exception failure,
// no answer none (the driver's own time-out then ends the telecontrol). A select is
// acknowledged at once, since a Modbus device knows no selection, and a cancel writes
// nothing and is acknowledged. While the device is away a select or an execute fails at
// once, and so does an execute whose write could not connect: it never left.
//
// Telemetry beyond the 12 bits of the wire is sent at the nearest limit (wire_range.h),
// said once when it starts and once when it ends; the start warns of mappings that can
// reach beyond.
//
// At start-up every source is read once: a device that answers but refuses a point's
// registers is a start-up error naming the point's place in the station file. A device
// that does not answer then is not: its points start not valid and it is tried again.
#ifndef ZELHOST_GATEWAY_H
#define ZELHOST_GATEWAY_H

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <asio/io_context.hpp>

#include <standin/host.h>

#include "commands/command_router.h"
#include "events/event_log.h"
#include "gateway/modbus_source.h"
#include "gateway/poll_plan.h"
#include "output/output.h"
#include "station/station.h"

namespace zelhost {

// Whether the station has sources or an event store, which the gateway serves.
bool needs_gateway(const Station &s);

class Gateway : public CommandOwner {
 public:
  // `devices`: the channels' device numbers, whose queues the records go to.
  Gateway(asio::io_context &io, standin::Host &host, Output &out, const Station &station,
          std::vector<int> devices);
  ~Gateway();
  Gateway(const Gateway &) = delete;
  Gateway &operator=(const Gateway &) = delete;

  // open(), probe() and run_sources(): false with `error` when the store cannot be used
  // or a device refuses a mapping.
  bool start(std::string &error);
  // Opens the event store and queues what it kept, marks every mapped point not valid
  // and warns of mappings whose values may not fit the wire; false with `error`.
  bool open(std::string &error);
  // Reads every source once: the messages of the ranges a device refuses, the first
  // only or, with `every`, each of them and each device that does not answer.
  std::vector<std::string> probe(bool every);
  // Starts the sources' threads, whose readings and outcomes come to the io_context.
  void run_sources();
  // Stops every source; false when one of their threads did not stop in time.
  bool stop();
  // The gateway owns the telecontrol numbers of mapped points on every device.
  void own_commands(CommandRouter &router);
  void take(int devNo, standin::Command &cmd, int64_t now_ms) override;
  // The simulation's changes take the same way into the queues and the store.
  void record(const std::vector<YxChange> &changes) { events_->record(changes); }
  // One line per source: state, polls and the spread of the poll period; one for the
  // event store.
  std::vector<std::string> status_lines();
  // Each source as it stands, for the API.
  struct SourceView {
    std::string name, device;
    const char *state;  // "not yet read", "answering" or "away"
    int64_t since_ms;   // system clock: when it began to answer or went away; 0 not yet
    PollStats stats;
  };
  std::vector<SourceView> source_views();
  EventLog &events() { return *events_; }

 private:
  struct Source {
    std::unique_ptr<ModbusSource> modbus;
    PollPlan plan;
    std::optional<bool> online;           // unknown until the first reading
    int64_t since_ms = 0;                 // of the reading that last changed `online`
    std::vector<std::optional<bool>> yx;  // by plan slot: the last state read
    std::vector<bool> clamped;            // by plan slot: telemetry sent at a wire limit
    uint64_t clamped_readings = 0;        // values sent at a limit, since start
    double apply_max_ms = 0;              // from a reading\'s answer to its values in place
  };
  struct PendingWrite {
    int devNo;
    uint64_t command;  // standin::Command::id
    std::string what;  // for log lines
  };

  void probe(size_t source, bool every, std::vector<std::string> &refused);
  // Warns of mappings whose values may not fit the wire.
  void warn_of_ranges();
  // The telemetry value to send for slot `slot`: `v`, or the wire's limit it passed,
  // said when it starts and when it ends.
  double fit(Source &src, size_t slot, double v);
  static const char *state_name(const Source &src);
  void invalidate(const Source &src);
  void apply(size_t index, const Reading &r);
  // The point's new value joins the reading's updates, applied together.
  void set_slot(Source &src, size_t slot, const Reading &r,
                std::vector<standin::Host::ValueUpdate> &updates, std::vector<YxChange> &changes,
                std::vector<StoredState> &states);
  // Where a teleindication point is read, for the state the store keeps.
  std::string place_of(const Source &src, const PointSlot &slot) const;
  void take_command(int devNo, standin::Command &cmd, const Point &point);
  void written(uint64_t id, const RequestResult &result);

  asio::io_context &io_;
  standin::Host &host_;
  Output &out_;
  const Station &station_;
  std::vector<int> devices_;
  zel_task_t task_;
  std::unique_ptr<EventLog> events_;
  std::vector<Source> sources_;
  std::map<int, int> yx_no_;               // appno -> yx number of the records
  std::map<int, const Point *> commands_;  // telecontrol number -> mapped yk point
  std::map<uint64_t, PendingWrite> writes_;
  uint64_t write_ids_ = 0;
  bool stopped_ = false;
};

}  // namespace zelhost

#endif  // ZELHOST_GATEWAY_H
