// SPDX-License-Identifier: MIT
// SIGINT, SIGTERM and SIGHUP, blocked from the first instruction of main in its thread and
// so in every thread it starts, and taken from one signalfd. None of them takes its
// default action or runs a handler on whichever thread it lands, and none is lost: one
// that comes while the station starts waits in the descriptor until it is read, between
// start-up steps or by the main loop.
#ifndef ZELHOST_STOP_SIGNALS_H
#define ZELHOST_STOP_SIGNALS_H

namespace zelhost {

class StopSignals {
 public:
  // Blocks the three signals for the calling thread; before any other thread exists.
  StopSignals();
  ~StopSignals();
  StopSignals(const StopSignals &) = delete;
  StopSignals &operator=(const StopSignals &) = delete;

  // Readable while a signal waits; -1 when the descriptor could not be made.
  int fd() const { return fd_; }
  // The next waiting signal, or 0 when none waits.
  int take();

 private:
  int fd_ = -1;
};

}  // namespace zelhost

#endif  // ZELHOST_STOP_SIGNALS_H
