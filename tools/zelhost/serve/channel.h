// SPDX-License-Identifier: MIT
// One channel: a driver instance on the stand-in platform, wired to its link.
//
// The driver's scheduling pass runs whenever bytes arrive, as many times as it makes
// progress (it takes one frame per pass, so a burst never turns into a backlog), and
// on its worker's tick while the link is up, so that its telecontrol timers run during
// silence; a channel without a link costs nothing. The channel is open in the host
// exactly while the link is: a master is connected or the port is open. Everything of a
// channel after create() happens on its worker's thread.
// Resets: reason 0 when the link closes, reason 1 after WaitSec seconds without a good
// frame (then every ResetInterval seconds while the silence lasts), reason 2 on reload and
// when a TCP master connects after another one left.
//
// Delivery: the channel is the named reader of its device's change and SOE queues
// (standin::Host::add_reader), so it reads them from a position of its own, which no reset
// of the driver moves back. The records a reply took are confirmed once the link reports
// that reply written in full; when the connection ends first, every record taken and not
// confirmed is offered again, to the next master.
#ifndef ZELHOST_CHANNEL_H
#define ZELHOST_CHANNEL_H

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <asio/io_context.hpp>

#include <standin/host.h>

#include "commands/command_router.h"
#include "link/transport.h"
#include "output/output.h"
#include "serve/line_fault.h"
#include "serve/line_stats.h"
#include "serve/os_glue.h"
#include "serve/silence.h"
#include "station/station.h"

namespace zelhost {

// Who is inside a driver entry point right now, so that log lines reach their channel
// and count there.
struct ActiveChannel {
  int chanNo = -1;
  struct Counters *counters = nullptr;
};

// The calling thread's: each thread enters one driver at a time.
ActiveChannel &active_channel();

// The driver's error and warning lines of one channel, for its status line.
struct Counters {
  uint64_t errors = 0;
  uint64_t warnings = 0;
};

// A channel as it stands, for status lines and the API.
struct ChannelState {
  bool link_up = false;
  std::string peer;  // of the last connection
  bool comm_ok = false;
  int idle_s = 0;  // since the driver last saw a good frame
  uint64_t frames_in = 0, frames_out = 0;
  Counters counters;
  // Records not yet written in full to this channel's line, and those the device's queues
  // dropped at their limit.
  int64_t changes_waiting = 0, soe_waiting = 0;
  uint64_t dropped = 0;
};

struct SilenceTimes {
  int64_t wait_ms = 0;  // 0: no silence resets
  int64_t interval_ms = 0;
};

class Channel {
 public:
  Channel(asio::io_context &io, standin::Host &host, Output &out, const ChannelConfig &config,
          DriverLibrary &driver, zel_task_rec_t *task, SilenceTimes silence);
  ~Channel();

  // The driver instance; before any link starts.
  bool create(std::string &error);
  // The link. Not `serving` (a check of the station), only a link that can fail at its
  // start is started: a port is listened on or opened, no master is dialled, and the
  // listening address is not announced.
  bool start(std::string &error, bool serving = true);
  // The link ends, then the instance is freed.
  void stop();
  void reload();
  // The steady tick: silence resets and a pass; due every tick_ms while the link is up.
  void tick();
  // Where the telecontrol its driver queues goes; before start.
  void route_commands(CommandRouter &router) { router_ = &router; }
  // Told when the link comes up or goes down (on the channel's thread).
  std::function<void(bool up)> link_changed;
  // The link is made by this instead of from the transport; before start (tests).
  using LinkMaker = std::function<std::unique_ptr<Link>(LinkEvents)>;
  void make_link_with(LinkMaker make) { make_link_ = std::move(make); }

  int number() const { return config_.number; }
  int device() const { return config_.device; }
  int tick_ms() const { return config_.tick_ms; }
  Counters &counters() { return counters_; }
  ChannelState state() const;
  std::string status_line();
  // Where the replies and their latencies are counted (the worker's); before start.
  void count_into(LineStats &stats) { stats_ = &stats; }
  // A fault on the line, or none with FaultSettings{}.
  void set_fault(const FaultSettings &settings);
  const LineFault &fault() const { return fault_; }

 private:
  void opened(const std::string &peer);
  void closed(const std::string &why);
  void received(const uint8_t *data, size_t n);
  void drain();
  bool pass();  // one scheduling pass; true when it made progress
  void reset(int reason);
  void set_link(bool up);
  // Where the channel's reader stands in the two queues after what it took so far.
  struct Taken {
    int64_t change = 0;
    int64_t soe = 0;
    bool operator==(const Taken &) const = default;
  };
  Taken taken();
  void frame_out(const uint8_t *frame, int len);
  // Hands a frame to the link; `taken` is where the reader stood after it, if it counts.
  void deliver(const uint8_t *frame, size_t n, std::optional<Taken> taken);
  void written();
  void settle();
  void confirm(const Taken &t);
  void line_ended();
  int64_t now_ms() const;

  asio::io_context &io_;
  standin::Host &host_;
  Output &out_;
  ChannelConfig config_;
  DriverLibrary &driver_;
  zel_task_rec_t *task_;
  zel_dev_rec_t *dev_rec_ = nullptr;
  zel_chan_rec_t *chan_rec_ = nullptr;
  zel_protocol_t *handle_ = nullptr;
  standin::Channel *chan_ = nullptr;  // the platform's side of the channel
  std::unique_ptr<Link> link_;
  LinkMaker make_link_;
  // Per frame handed to the link and not yet written; none for a frame a fault held back.
  std::deque<std::optional<Taken>> unwritten_;
  bool unqueued_ = false;  // a frame of this pass found no connection
  Taken settled_{-1, -1};  // the place after the last pass, all of it confirmed
  CommandRouter *router_ = nullptr;
  SilenceWatch silence_;
  Counters counters_;
  LineStats *stats_ = nullptr;
  LineFault fault_;
  std::chrono::steady_clock::time_point request_at_{};  // bytes in, no reply yet
  bool awaiting_reply_ = false;
  bool link_up_ = false;
  bool served_ = false;  // a link was open before
  bool stopped_ = false;
  std::string peer_;
};

}  // namespace zelhost

#endif  // ZELHOST_CHANNEL_H
