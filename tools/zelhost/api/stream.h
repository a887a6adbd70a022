// SPDX-License-Identifier: MIT
// The live stream of the API: log lines, monitor records and SOE events as Server-Sent
// Events, to a few clients at once. The station's threads only ever append a line to each
// client's queue; a client whose queue grows past kMaxQueued lines or kMaxQueuedBytes
// (it reads too slowly, or not at all) is dropped there and then, so no client can slow
// the station. Each client is written to by an HTTP thread of its own, which waits here.
//
// SOE events are read off the device queues (any thread may): every kScan the queue of
// each outstation's first device is looked at for records it has not yet shown, while a
// client wants them.
#ifndef ZELHOST_API_STREAM_H
#define ZELHOST_API_STREAM_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "api/station_parts.h"

namespace zelhost {

enum StreamKind : unsigned { kStreamLog = 1, kStreamMonitor = 2, kStreamEvents = 4 };

class Stream {
 public:
  static constexpr size_t kMaxClients = 4;
  static constexpr size_t kMaxQueued = 10000;
  static constexpr size_t kMaxQueuedBytes = 4 << 20;
  static constexpr std::chrono::milliseconds kScan{100};

  explicit Stream(const StationParts &parts);
  ~Stream();
  Stream(const Stream &) = delete;
  Stream &operator=(const Stream &) = delete;

  struct Client {
    unsigned kinds;
    std::string peer;
    std::deque<std::string> queue;  // under the stream's lock
    size_t bytes = 0;
    bool dropped = false;
    std::condition_variable wake;
  };

  // Whether some client wants lines of the kind: a test to make before the line.
  bool wants(unsigned kind) const { return (wanted_.load(std::memory_order_relaxed) & kind) != 0; }
  // Appends the event (a JSON object) to each client that wants it. Never blocks.
  void publish(StreamKind kind, const std::string &json);

  // A new client, or null when there are kMaxClients already.
  std::shared_ptr<Client> join(unsigned kinds, const std::string &peer);
  // The SSE text of the lines that came for the client, waiting at most `wait` for one;
  // false when the client is to end: dropped, or the stream stopping.
  bool next(Client &c, std::string &text, std::chrono::milliseconds wait);
  // The client is gone; true when it was dropped for falling behind.
  bool leave(const std::shared_ptr<Client> &c);
  // Ends every client and the scan.
  void stop();

  size_t clients() const;
  uint64_t dropped() const { return dropped_.load(std::memory_order_relaxed); }

 private:
  void scan();
  standin::Device *device_of(size_t outstation) const;
  void rewant();  // with lock_ held

  const StationParts &parts_;
  mutable std::mutex lock_;
  std::condition_variable scan_wake_;
  std::vector<std::shared_ptr<Client>> clients_;
  std::atomic<unsigned> wanted_ = 0;
  std::atomic<uint64_t> dropped_ = 0;
  bool stopping_ = false;
  std::mutex scan_lock_;        // shown_; taken before lock_
  std::vector<int64_t> shown_;  // by outstation: the next SOE record to show
  std::thread scanner_;
};

}  // namespace zelhost

#endif  // ZELHOST_API_STREAM_H
