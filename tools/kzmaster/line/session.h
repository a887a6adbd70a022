// SPDX-License-Identifier: MIT
// One request, its reply: sending, reassembling, matching by function code, retrying on
// silence or a malformed answer, and counting what happened on the line.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "codec/frame.h"
#include "codec/message.h"
#include "line/transport.h"

namespace kzm {

struct LinkStats {
  unsigned requests = 0;
  unsigned replies = 0;
  unsigned timeouts = 0;
  unsigned malformed = 0;
  unsigned retries = 0;
  unsigned unexpected = 0;  // well-formed frames that answer no request of ours
  double last_rtt_ms = 0;
  std::string last_error;
};

enum class Outcome { ok, timeout, malformed, link_error };

struct Exchange {
  Outcome outcome = Outcome::timeout;
  std::optional<Decoded> reply;  // also the malformed one
  std::string error;
  double rtt_ms = 0;
  // No answer, but a well-formed frame of another function code came: the last such.
  std::optional<Decoded> instead;
};

// Called with every frame sent (request) and every frame received (reply).
using FrameObserver = std::function<void(Direction, const Bytes&)>;

class Session {
 public:
  Session(std::unique_ptr<Link> link, FrameObserver observer)
      : link_(std::move(link)), observer_(std::move(observer)) {}

  // Sends the request and waits up to `wait` for a reply carrying `expect` as its code (any
  // frame when nothing is expected), `retries` more times on silence or a malformed reply.
  // A reply with an error, or one that does not match the request (answer_match.h), is
  // malformed; frames of another code are passed over, and named when nothing else came.
  Exchange transact(const Bytes& request, std::optional<std::uint8_t> expect,
                    std::chrono::milliseconds wait, int retries);

  // Goes on over a line opened anew: the statistics stay, what half came on the old is
  // dropped.
  void reconnect(std::unique_ptr<Link> link);

  const LinkStats& stats() const { return stats_; }
  const Link& link() const { return *link_; }

 private:
  Exchange attempt(const Bytes& request, std::optional<std::uint8_t> expect,
                   std::chrono::milliseconds wait);
  Exchange fail(Outcome outcome, std::string error, std::optional<Decoded> reply = {});
  Exchange line_failed(const std::string& doing, const std::error_code& ec);

  std::unique_ptr<Link> link_;
  FrameObserver observer_;
  FrameReader reader_;
  LinkStats stats_;
  bool heard_ = false;  // a byte has come from the station on this link
};

std::string outcome_name(Outcome o);

}  // namespace kzm
