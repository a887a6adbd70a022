// SPDX-License-Identifier: MIT
// One channel: a driver instance on the stand-in platform, wired to its link.
//
// The driver's scheduling pass runs whenever bytes arrive, until the driver has settled
// (it takes one frame per pass, so a burst never turns into a backlog), and on its
// worker's tick while something of the driver waits for time: a telecontrol that may be
// in progress (from a command put on the device until the longer of YkLifeCycle and
// YkRespTimeout has passed), a request taken and not yet answered, bytes not yet looked
// at. A connected channel with none of these is next due at its silence reset; one
// without a link costs nothing. The channel is open in the host exactly while the link
// is: a master is connected or the port is open. Everything of a channel after create()
// happens on its worker's thread.
//
// What the host sees of a pass: the bytes the driver read, the frames it sent, the good
// frames it took (its monitor count), the room it offered for its read (less than the
// most it ever offered while it holds bytes) and the commands put on the device. A pass
// that read, sent and took nothing has settled the driver when it offered the whole room
// (it holds no bytes) or the same room as a pass before it that did nothing either (it
// waits for more bytes: the frame finder does not look at them again until they come).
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
#include "serve/due_queue.h"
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

// The limits of the driver's telecontrol, in seconds, from the task attributes
// YkLifeCycle and YkRespTimeout (the driver's defaults when they are not set). The
// driver compares them as unsigned 32-bit numbers: a negative one never expires.
struct TelecontrolTimes {
  int32_t life_s = 60;
  int32_t response_s = 10;
  // How long after a command was put a pass may still end its telecontrol: a limit is
  // passed once a whole second more has gone by on the driver's clock, and one tick
  // later a pass has seen it.
  int64_t window_ms(int64_t tick_ms) const;
};

class Channel {
 public:
  Channel(asio::io_context &io, standin::Host &host, Output &out, const ChannelConfig &config,
          DriverLibrary &driver, zel_task_rec_t *task, SilenceTimes silence,
          TelecontrolTimes telecontrol = {});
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
  // The tick: silence resets and a pass. Due at next_due_ms.
  void tick();
  // When the channel next has something to do, rounded up to its tick_ms: kNever while
  // its link is down, at its silence reset while nothing else waits for time
  // (serve/due_queue.h).
  int64_t next_due_ms(int64_t now_ms) const;
  // Where the telecontrol its driver queues goes; before start.
  void route_commands(CommandRouter &router) { router_ = &router; }
  // The commands put on the device so far, as the channel last saw them (it routed
  // them then).
  uint64_t commands_seen() const { return commands_seen_; }
  // Told when the link came up or went down and after every drain: next_due_ms may
  // have changed (on the channel's thread).
  std::function<void()> schedule_changed;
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
  // Passes until the driver has settled, at most kMaxPassesPerWake; returns how many
  // did something.
  int drain();
  bool pass();  // one scheduling pass; false when it found the driver settled
  int read(uint8_t *dst, int room);
  void route_new_commands();
  void reset(int reason);
  void set_link(bool up);
  // Where the channel's reader stands in the two queues after what it took so far.
  struct Taken {
    int64_t change = 0;
    int64_t soe = 0;
    bool operator==(const Taken &) const = default;
  };
  // How often the host moved any reader's place in the device's two queues: while it
  // stays, so does this channel's, and taken() answers from what it read last.
  struct Moves {
    uint64_t change = UINT64_MAX;
    uint64_t soe = UINT64_MAX;
    bool operator==(const Moves &) const = default;
  };
  Moves moves() const;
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
  Taken taken_;            // the place taken() read last, at taken_moves_
  Moves taken_moves_;
  Taken confirmed_{-1, -1};  // the place confirmed last, the host's moves after it
  Moves confirmed_moves_;
  CommandRouter *router_ = nullptr;
  standin::Device *device_rec_ = nullptr;
  uint64_t commands_seen_ = 0;
  TelecontrolTimes telecontrol_;
  int64_t telecontrol_until_ms_ = 0;  // a telecontrol may be in progress until then
  // What the last pass saw: the room the driver offered (-1: it offered none, its buffer
  // was full), the most it ever offered, and whether the pass did nothing.
  int room_ = -1;
  int last_room_ = -1;  // the room the previous pass offered
  int full_room_ = 0;
  bool quiet_ = false;
  bool unsettled_ = false;   // the last drain ended at kMaxPassesPerWake
  bool reply_owed_ = false;  // a good frame was taken and no frame sent since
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
