// SPDX-License-Identifier: MIT
// The load run: connections to stations spread over load threads, each thread with its
// own io_context. Every connection first connects; once all have, they start together and
// each keeps one request on the line at a time, at the rate asked (spread evenly over the
// first period) or, at rate 0, the next as soon as a reply is in. Every reply is decoded:
// a complete frame with a good envelope and body, the request's function code and address
// counts as good, with its latency from the request's write; anything else as malformed.
// A reply that does not come within the time-out is lost, and the connection goes on with
// its next request. After the duration no request is sent; the last ones are waited for.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "load/histogram.h"
#include "load/mix.h"
#include "load/targets.h"

namespace kzm::load {

struct Settings {
  std::vector<Target> targets;  // one connection each
  Mix mix;
  std::uint8_t addr = 1;
  double rate = 1;  // requests per second per connection; 0: as fast as replies come
  std::chrono::milliseconds duration{10000};
  std::chrono::milliseconds timeout{2000};  // for a reply, and for connecting
  unsigned threads = 1;
  // Called now and then while requests are sent, from the thread that runs the load, with
  // the seconds since the start and the polls answered so far.
  std::function<void(double seconds, std::uint64_t answered)> progress;
};

struct Counts {
  std::uint64_t sent = 0;
  std::uint64_t good = 0;
  std::uint64_t lost = 0;
  std::uint64_t malformed = 0;
  std::uint64_t unasked = 0;            // frames that came while no request waited
  std::uint64_t closed = 0;             // connections the station closed during the run
  std::uint64_t closed_unanswered = 0;  // of them, those closed before any answer
  Histogram latency;

  void add(const Counts& other);
};

struct Outcome {
  Counts counts;
  unsigned connected = 0;
  unsigned failed = 0;        // connections that could not be made
  std::string first_error;    // of the first that failed
  double seconds = 0;         // from the common start to the last reply waited for
  double window_seconds = 0;  // the duration in which requests were sent
};

Outcome run_load(const Settings& settings);

}  // namespace kzm::load
