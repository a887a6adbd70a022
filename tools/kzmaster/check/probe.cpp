// SPDX-License-Identifier: MIT
#include "check/probe.h"

#include <algorithm>
#include <thread>

#include "codec/decode.h"
#include "codec/hex.h"

namespace kzm::check {

// Carries a case's traffic over one Link and logs it with its time. Chunks read go to reader_,
// from which next takes whole frames and decodes them; listen and ask are built on next. The first
// line error stays in error_ and stops later sends and reads.
void Probe::record(Direction d, const Bytes& bytes) {
  const double at = std::chrono::duration<double, std::milli>(Clock::now() - start_).count();
  evidence_.push_back({d, at, bytes});
}

void Probe::settle(milliseconds window) {
  const auto until = std::min(Clock::now() + window, deadline_);
  while (read_until(until)) {
  }
  reader_.clear();
}

void Probe::send(const Bytes& bytes) {
  if (line_failed()) return;
  record(Direction::request, bytes);
  if (const std::error_code ec = link_->write(bytes))
    error_ = "cannot send on " + link_->name() + ": " + ec.message();
}

// The pause between bytes is the checker's own pacing of the line, so that the station
// sees the bytes arrive apart.
void Probe::send_bytewise(const Bytes& bytes, milliseconds gap) {
  if (line_failed()) return;
  record(Direction::request, bytes);
  for (std::uint8_t b : bytes) {
    if (const std::error_code ec = link_->write(std::span(&b, 1))) {
      error_ = "cannot send on " + link_->name() + ": " + ec.message();
      return;
    }
    std::this_thread::sleep_for(gap);
  }
}

void Probe::pause(milliseconds gap) { std::this_thread::sleep_for(gap); }

// Reads one chunk, at most until `until`; false on silence, a failed line or the deadline.
bool Probe::read_until(Clock::time_point until) {
  until = std::min(until, deadline_);
  const auto left = std::chrono::duration_cast<milliseconds>(until - Clock::now());
  if (line_failed() || left.count() <= 0) return false;
  Bytes bytes;
  const std::error_code ec = link_->read_some(bytes, left);
  if (ec == std::errc::timed_out) return false;
  if (ec) {
    error_ = link_->name() + ": " + ec.message();
    return false;
  }
  reader_.feed(bytes);
  return true;
}

std::optional<Decoded> Probe::next(milliseconds wait) {
  const auto until = Clock::now() + wait;
  for (;;) {
    // Frames already buffered come first, so two replies that arrive in one chunk are handed out
    // by two calls without another read.
    if (auto frame = reader_.next()) {
      record(Direction::reply, *frame);
      return decode(*frame, Direction::reply);
    }
    if (!read_until(until)) return std::nullopt;
  }
}

std::vector<Decoded> Probe::listen(milliseconds window) {
  const auto until = Clock::now() + window;
  std::vector<Decoded> frames;
  for (;;) {
    const auto left = std::chrono::duration_cast<milliseconds>(until - Clock::now());
    if (left.count() <= 0) return frames;
    auto d = next(left);
    if (!d) return frames;
    frames.push_back(std::move(*d));
  }
}

bool Probe::reconnect() {
  if (!reopen_ || line_failed()) return false;
  reader_.clear();
  // A station that takes one master at a time may refuse the new line until it has seen
  // the old one close: the new line counts once it answers a time measurement.
  const Bytes probe = *parse_hex("EB 90 04 00 A1 00 A5 00");
  for (int attempt = 0; attempt < 10 && !out_of_time(); ++attempt) {
    link_ = reopen_(attempt == 0);
    if (!link_) break;
    record(Direction::request, {});
    error_.clear();
    reader_.clear();
    send(probe);
    if (next(milliseconds(500)) && !line_failed()) return true;
  }
  error_ = "the line could not be opened again";
  return false;
}

// A request sent again may be answered twice, the first answer late: the other answer is
// awaited as long as an answer may take, so that it does not pass for the answer to the
// next request.
std::optional<Decoded> Probe::ask(const Bytes& request, milliseconds wait, int retries) {
  for (int attempt = 0; attempt <= retries && !line_failed() && !out_of_time(); ++attempt) {
    send(request);
    if (auto d = next(wait)) {
      if (attempt > 0) next(wait);
      return d;
    }
  }
  return std::nullopt;
}

}  // namespace kzm::check
