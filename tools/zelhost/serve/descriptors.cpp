// SPDX-License-Identifier: MIT
#include "serve/descriptors.h"

#include <fmt/format.h>
#include <sys/resource.h>

namespace zelhost {

namespace {

constexpr uint64_t kStandardStreams = 3;
constexpr uint64_t kSignals = 2;   // the signal descriptor and the main loop's copy of it
constexpr uint64_t kMainLoop = 3;  // epoll, its wake-up event and its timer
constexpr uint64_t kNotify = 1;    // the service manager's socket
// Opened for a moment: the driver library while it loads, the port range and files
// read at start-up, a descriptor a caller of zelhost left open.
constexpr uint64_t kReserve = 16;
// A worker's event loop (epoll, wake-up event, timer), its spare and the master it
// refuses with it (link/spare_descriptor.h).
constexpr uint64_t kPerWorker = 5;
constexpr uint64_t kStore = 4;  // database, WAL, shared memory, rollback journal

uint64_t raise_soft_limit() {
  rlimit lim{};
  if (getrlimit(RLIMIT_NOFILE, &lim) != 0) return 0;
  if (lim.rlim_cur < lim.rlim_max) {
    rlimit raised = lim;
    raised.rlim_cur = lim.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) lim = raised;
  }
  return lim.rlim_cur == RLIM_INFINITY ? UINT64_MAX : static_cast<uint64_t>(lim.rlim_cur);
}

}  // namespace

DescriptorCount descriptors_needed(const Station &s, const DescriptorUse &use) {
  DescriptorCount n;
  for (const Outstation *o : outstations(s))
    for (const ChannelConfig &c : o->channels)
      n.channels += c.transport.kind == TransportKind::tcp_server ? 2 : 1;
  n.sources = s.sources.size();
  n.outputs = static_cast<uint64_t>(std::max(use.output_files, 0));
  n.store = s.event_store.empty() ? 0 : kStore;
  n.api = static_cast<uint64_t>(std::max(use.api, 0));
  n.own = kStandardStreams + kSignals + kMainLoop + kNotify + kReserve +
          kPerWorker * static_cast<uint64_t>(std::max(use.threads, 1));
  return n;
}

bool descriptors_suffice(const Station &s, const DescriptorUse &use, std::string &error) {
  uint64_t limit = raise_soft_limit();
  DescriptorCount n = descriptors_needed(s, use);
  if (limit == 0 || n.total() <= limit) return true;
  std::string parts = fmt::format("{} for the channels", n.channels);
  if (n.sources) parts += fmt::format(", {} for the Modbus sources", n.sources);
  if (n.outputs) parts += fmt::format(", {} for the output files", n.outputs);
  if (n.store) parts += fmt::format(", {} for the event store", n.store);
  if (n.api) parts += fmt::format(", {} for the HTTP API", n.api);
  error = fmt::format(
      "the station needs {} file descriptors ({}, {} for the program and its {} thread(s)), "
      "but this process may open only {}: raise the hard limit (ulimit -Hn, or LimitNOFILE= "
      "in the service unit)",
      n.total(), parts, n.own, std::max(use.threads, 1), limit);
  return false;
}

}  // namespace zelhost
