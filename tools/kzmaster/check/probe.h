// SPDX-License-Identifier: MIT
// The line as a case sees it: bytes written as the case wants them (whole frames, several
// at once, one byte at a time, garbage) and frames read back within a bounded wait. Every
// frame sent and received is kept as evidence. No wait goes past the case's deadline.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "codec/frame.h"
#include "codec/message.h"
#include "line/transport.h"

namespace kzm::check {

using std::chrono::milliseconds;

struct Evidence {
  Direction direction = Direction::request;  // request: sent by the checker
  double at_ms = 0;                          // since the case started
  Bytes bytes;
};

class Probe {
 public:
  using Clock = std::chrono::steady_clock;

  // Closes the line and opens a new one (`first`: the first try); null when it cannot.
  using Reopen = std::function<Link*(bool first)>;

  Probe(Link& link, Clock::time_point deadline, Reopen reopen = {})
      : link_(&link), start_(Clock::now()), deadline_(deadline), reopen_(std::move(reopen)) {}

  // Reads and drops what is still on its way from an earlier case.
  void settle(milliseconds window);
  void send(const Bytes& bytes);
  void send_bytewise(const Bytes& bytes, milliseconds gap);
  // The checker's own pacing: nothing is read meanwhile, what arrives waits.
  void pause(milliseconds gap);
  // The next frame, decoded as a reply, within the wait; nothing on silence.
  std::optional<Decoded> next(milliseconds wait);
  // Every frame that arrives within the window.
  std::vector<Decoded> listen(milliseconds window);
  // Sends the request and waits for a frame, sending again on silence `retries` times.
  std::optional<Decoded> ask(const Bytes& request, milliseconds wait, int retries);

  // A new line, as a master that went away and came back; recorded as an empty request.
  // False, with the line failed, when none opens.
  bool reconnect();
  bool can_reconnect() const { return static_cast<bool>(reopen_); }

  bool line_failed() const { return !error_.empty(); }
  const std::string& error() const { return error_; }
  bool out_of_time() const { return Clock::now() >= deadline_; }
  std::vector<Evidence> take_evidence() { return std::move(evidence_); }

 private:
  void record(Direction d, const Bytes& bytes);
  bool read_until(Clock::time_point until);

  Link* link_;
  Clock::time_point start_;
  Clock::time_point deadline_;
  Reopen reopen_;
  FrameReader reader_;
  std::vector<Evidence> evidence_;
  std::string error_;
};

}  // namespace kzm::check
