// SPDX-License-Identifier: MIT
#include "serve/descriptors.h"

#include <fmt/format.h>
#include <sys/resource.h>

namespace zelhost {

namespace {

constexpr uint64_t kOwnDescriptors = 32;
constexpr uint64_t kPerWorker = 3;  // epoll, its wake-up event and its timer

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

uint64_t own_descriptors(int threads) {
  return kOwnDescriptors + kPerWorker * static_cast<uint64_t>(threads > 0 ? threads : 1);
}

}  // namespace

uint64_t descriptors_needed(const Station &s, int threads) {
  uint64_t need = own_descriptors(threads);
  for (const Outstation *o : outstations(s))
    for (const ChannelConfig &c : o->channels)
      need += c.transport.kind == TransportKind::tcp_server ? 2 : 1;
  return need;
}

bool descriptors_suffice(const Station &s, int threads, std::string &error) {
  uint64_t limit = raise_soft_limit();
  uint64_t need = descriptors_needed(s, threads);
  if (limit == 0 || need <= limit) return true;
  error = fmt::format(
      "the station needs {} file descriptors (two per tcp-server channel, one per other "
      "channel, {} for the program and its {} thread(s)), but this process may open only {}: "
      "raise the hard limit (ulimit -Hn, or LimitNOFILE= in the service unit)",
      need, own_descriptors(threads), threads, limit);
  return false;
}

}  // namespace zelhost
