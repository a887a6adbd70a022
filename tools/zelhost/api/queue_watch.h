// SPDX-License-Identifier: MIT
// How many change and SOE records wait in each device's queues for its reader: the
// queue's next sequence number less the reader's cursor, which the platform reports
// whenever the reader takes a record. Readable from any thread.
#ifndef ZELHOST_API_QUEUE_WATCH_H
#define ZELHOST_API_QUEUE_WATCH_H

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

#include <standin/host.h>

namespace zelhost {

class QueueWatch {
 public:
  // Before the drivers run; whoever watched the takes before is still told.
  QueueWatch(standin::Host &host, const std::vector<int> &devices);
  ~QueueWatch();
  QueueWatch(const QueueWatch &) = delete;
  QueueWatch &operator=(const QueueWatch &) = delete;

  struct Waiting {
    int64_t changes = 0, soe = 0;
  };
  Waiting waiting(int devNo) const;

 private:
  struct Cursors {
    std::atomic<int64_t> change{0}, soe{0};
  };
  standin::Host &host_;
  std::unordered_map<int, std::unique_ptr<Cursors>> cursors_;
  std::function<void(int, standin::Queue, int64_t)> previous_;
};

}  // namespace zelhost

#endif  // ZELHOST_API_QUEUE_WATCH_H
