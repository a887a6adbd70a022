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
#ifndef ZELHOST_CHANNEL_H
#define ZELHOST_CHANNEL_H

#include <cstdint>
#include <functional>
#include <memory>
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
  bool start(std::string &error);
  // The link ends, then the instance is freed.
  void stop();
  void reload();
  // The steady tick: silence resets and a pass; due every tick_ms while the link is up.
  void tick();
  // Where the telecontrol its driver queues goes; before start.
  void route_commands(CommandRouter &router) { router_ = &router; }
  // Told when the link comes up or goes down (on the channel's thread).
  std::function<void(bool up)> link_changed;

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
  void deliver(const uint8_t *frame, size_t n);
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
