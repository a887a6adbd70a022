// SPDX-License-Identifier: MIT
#include "serve/stop_signals.h"

#include <signal.h>
#include <unistd.h>

#include <sys/signalfd.h>

namespace zelhost {

namespace {

// Builds one signal set for both the thread's mask and the descriptor, so what is blocked is
// exactly what take() can read.
sigset_t stop_set() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}

}  // namespace

StopSignals::StopSignals() {
  sigset_t set = stop_set();
  // Blocked before the descriptor exists: a signal arriving in between stays pending and can still
  // be read from it.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  fd_ = signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
}

StopSignals::~StopSignals() {
  if (fd_ >= 0) ::close(fd_);
}

int StopSignals::take() {
  signalfd_siginfo info;
  if (fd_ < 0 || ::read(fd_, &info, sizeof info) != static_cast<ssize_t>(sizeof info)) return 0;
  return static_cast<int>(info.ssi_signo);
}

}  // namespace zelhost
