// SPDX-License-Identifier: MIT
// The station answers at most one frame per request, but a telecontrol confirmation may
// come late, in the middle of a later exchange: frames whose code is not the one awaited
// are counted as unexpected and passed over rather than taken as the answer.
#include "line/session.h"

#include <fmt/format.h>

#include "codec/decode.h"
#include "codec/hex.h"
#include "line/answer_match.h"
#include "render/describe.h"

namespace kzm {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

std::string outcome_name(Outcome o) {
  switch (o) {
    case Outcome::ok:
      return "ok";
    case Outcome::timeout:
      return "timeout";
    case Outcome::malformed:
      return "malformed";
    case Outcome::link_error:
      return "link_error";
  }
  return "?";
}

Exchange Session::transact(const Bytes& request, std::optional<std::uint8_t> expect,
                           milliseconds wait, int retries) {
  Exchange x = attempt(request, expect, wait);
  for (int i = 0; i < retries; ++i) {
    if (x.outcome != Outcome::timeout && x.outcome != Outcome::malformed) break;
    ++stats_.retries;
    x = attempt(request, expect, wait);
  }
  return x;
}

void Session::reconnect(std::unique_ptr<Link> link) {
  link_ = std::move(link);
  reader_.clear();
  heard_ = false;
}

Exchange Session::fail(Outcome outcome, std::string error, std::optional<Decoded> reply) {
  if (outcome == Outcome::timeout) ++stats_.timeouts;
  if (outcome == Outcome::malformed) ++stats_.malformed;
  stats_.last_error = error;
  return Exchange{outcome, std::move(reply), std::move(error), 0, {}};
}

// A station that takes one master at a time may accept a second one and close its
// connection at once, saying nothing; so may one that does not take masters from this
// address.
Exchange Session::line_failed(const std::string& doing, const std::error_code& ec) {
  std::string what = ec.message();
  if (closed_by_peer(ec) && heard_)
    what = "the station closed the connection (" + what + ")";
  else if (closed_by_peer(ec))
    what = "the station closed the connection before any answer (" + what +
           "): it may already have a master, or not take one from this address";
  return fail(Outcome::link_error, doing + link_->name() + ": " + what);
}

Exchange Session::attempt(const Bytes& request, std::optional<std::uint8_t> expect,
                          milliseconds wait) {
  reader_.clear();
  ++stats_.requests;
  observer_(Direction::request, request);
  const auto start = Clock::now();
  if (const std::error_code ec = link_->write(request)) return line_failed("cannot send on ", ec);
  const auto deadline = start + wait;
  std::optional<Decoded> instead;
  unsigned others = 0;
  for (;;) {
    while (auto frame = reader_.next()) {
      observer_(Direction::reply, *frame);
      Decoded d = decode(*frame, Direction::reply);
      if (d.checksum_ok() && expect && d.code != expect) {
        ++stats_.unexpected;
        ++others;
        instead = std::move(d);
        continue;
      }
      const double rtt = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
      if (d.has_errors())
        return fail(Outcome::malformed, "malformed answer: " + d.problems.front().text, d);
      if (const std::string wrong = answer_mismatch(request, d); !wrong.empty())
        return fail(Outcome::malformed, "malformed answer: " + wrong, d);
      ++stats_.replies;
      stats_.last_rtt_ms = rtt;
      return Exchange{Outcome::ok, std::move(d), {}, rtt, {}};
    }
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) break;
    Bytes bytes;
    const std::error_code ec = link_->read_some(bytes, left);
    if (ec == std::errc::timed_out) break;
    if (ec) return line_failed("", ec);
    heard_ = heard_ || !bytes.empty();
    reader_.feed(bytes);
  }
  std::string error =
      "no answer within " + std::to_string(wait.count()) + " ms from " + link_->name();
  if (instead)
    error += fmt::format("; {} of another function code came instead, {}{}: {}",
                         others == 1 ? "a frame" : std::to_string(others) + " frames",
                         others == 1 ? "" : "the last ", function_text(*instead->code),
                         to_hex(instead->frame));
  Exchange x = fail(Outcome::timeout, std::move(error));
  x.instead = std::move(instead);
  return x;
}

}  // namespace kzm
