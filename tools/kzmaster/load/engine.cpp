// SPDX-License-Identifier: MIT
#include "load/engine.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include <asio.hpp>

#include "codec/decode.h"
#include "codec/frame.h"

namespace kzm::load {
namespace {

using Clock = std::chrono::steady_clock;
using asio::ip::tcp;

// Connections that have connected or failed, for the start that waits for all of them.
class Tally {
 public:
  // Called from the load threads, and for a bad address from the thread that starts them, hence
  // the lock. Each connection must report exactly once, because wait() compares the sum of both
  // counters with the total.
  void done(bool ok, const std::string& error) {
    std::lock_guard<std::mutex> hold(lock_);
    ++(ok ? connected_ : failed_);
    if (!ok && first_error_.empty()) first_error_ = error;
    changed_.notify_all();
  }
  // Waits until `total` are in or the deadline passes.
  void wait(unsigned total, Clock::time_point deadline) {
    std::unique_lock<std::mutex> hold(lock_);
    changed_.wait_until(hold, deadline, [&] { return connected_ + failed_ >= total; });
  }
  unsigned connected() {
    std::lock_guard<std::mutex> hold(lock_);
    return connected_;
  }
  std::string first_error() {
    std::lock_guard<std::mutex> hold(lock_);
    return first_error_;
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  unsigned connected_ = 0, failed_ = 0;
  std::string first_error_;
};

class Connection {
 public:
  Connection(asio::io_context& io, const Settings& s, const Target& target, std::uint64_t index,
             Counts& counts, std::atomic<std::uint64_t>& answered, Tally& tally)
      : s_(s),
        target_(target),
        index_(index),
        counts_(counts),
        answered_(answered),
        tally_(tally),
        socket_(io),
        timer_(io) {}

  void connect() {
    asio::error_code ec;
    const auto address = asio::ip::make_address(target_.host, ec);
    if (ec) return tally_.done(false, target_.host + ": not a numeric address");
    timer_.expires_after(s_.timeout);
    timer_.async_wait([this](asio::error_code e) {
      if (!e && !connected_) socket_.close();
    });
    socket_.async_connect(tcp::endpoint(address, target_.port), [this](asio::error_code e) {
      timer_.cancel();
      if (e) return not_connected(e == asio::error::operation_aborted ? "timed out" : e.message());
      // A free port of the ephemeral range on this host may connect the socket to itself.
      asio::error_code local_ec, remote_ec;
      if (socket_.local_endpoint(local_ec) == socket_.remote_endpoint(remote_ec) && !local_ec &&
          !remote_ec) {
        socket_.close(local_ec);
        return not_connected(std::make_error_code(std::errc::connection_refused).message());
      }
      connected_ = true;
      socket_.set_option(tcp::no_delay(true));
      read();
      tally_.done(true, {});
    });
  }

  // The requests begin at `start` (spread over the first period) and end at `end`.
  void begin(Clock::time_point start, Clock::time_point end) {
    if (!connected_) return;
    end_ = end;
    due_ = start;
    if (s_.rate > 0) {
      // With 4 connections at rate 2 the period is 0.5 s, and connection 1 starts 0.25 / 2 = 0.125
      // s after the common start.
      const double share = static_cast<double>(index_) / static_cast<double>(s_.targets.size());
      due_ += std::chrono::duration_cast<Clock::duration>(
          std::chrono::duration<double>(share / s_.rate));
    }
    wait_until(due_, [this] { send(); });
  }

 private:
  void not_connected(const std::string& why) {
    finished_ = true;
    tally_.done(false, target_.host + ":" + std::to_string(target_.port) + ": " + why);
  }

  template <typename Then>
  void wait_until(Clock::time_point t, Then then) {
    // The one timer serves both the next due time and the reply time-out, and setting it again
    // replaces the earlier wait. A handler that was already queued by then still arrives without
    // an error; its older number shows that it is stale.
    const std::uint64_t mine = ++generation_;
    timer_.expires_at(t);
    timer_.async_wait([this, mine, then](asio::error_code ec) {
      if (!ec && mine == generation_) then();
    });
  }

  void send() {
    if (Clock::now() >= end_) return finish();
    // Kept in a member because the buffer must stay valid until the asynchronous write has
    // completed.
    request_ = request_of(s_.mix, s_.addr, sent_++, index_);
    // Byte 4 follows two sync and two length bytes: it is the function code the reply has to
    // repeat.
    expect_ = request_[4];
    waiting_ = true;
    ++counts_.sent;
    sent_at_ = Clock::now();
    asio::async_write(socket_, asio::buffer(request_), [this](asio::error_code ec, std::size_t) {
      if (ec) closed_by_station();
    });
    wait_until(sent_at_ + s_.timeout, [this] {
      ++counts_.lost;
      waiting_ = false;
      next();
    });
  }

  void next() {
    const Clock::time_point now = Clock::now();
    if (now >= end_) return finish();
    if (s_.rate <= 0) return send();
    // Counted from the previous due time, not from the reply, so latency does not lower the rate:
    // at rate 10 a poll due at 1.0 s is followed by one at 1.1 s, even if the reply came at 1.03
    // s.
    due_ +=
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / s_.rate));
    if (due_ < now) due_ = now;  // behind: no burst to catch up
    wait_until(due_, [this] { send(); });
  }

  void read() {
    socket_.async_read_some(asio::buffer(buf_), [this](asio::error_code ec, std::size_t n) {
      if (finished_) return;
      if (ec) return closed_by_station();
      heard_ = heard_ || n > 0;
      frames_.feed(std::span(buf_.data(), n));
      while (auto frame = frames_.next()) judge(*frame);
      read();
    });
  }

  void judge(const Bytes& frame) {
    if (!waiting_) {
      ++counts_.unasked;
      return;
    }
    const auto latency = Clock::now() - sent_at_;
    waiting_ = false;
    const Decoded d = decode(frame, Direction::reply);
    if (d.has_errors() || d.code != expect_ || d.addr != s_.addr) {
      ++counts_.malformed;
    } else {
      ++counts_.good;
      answered_.fetch_add(1, std::memory_order_relaxed);
      counts_.latency.add(static_cast<std::uint64_t>(
          std::chrono::duration_cast<std::chrono::nanoseconds>(latency).count()));
    }
    next();
  }

  void closed_by_station() {
    if (finished_) return;
    ++counts_.closed;
    if (!heard_) ++counts_.closed_unanswered;
    if (waiting_) ++counts_.lost;
    finish();
  }

  void finish() {
    finished_ = true;
    ++generation_;
    asio::error_code ignored;
    timer_.cancel();
    // Closing also ends the pending read, which would otherwise keep io_.run() from returning.
    socket_.close(ignored);
  }

  const Settings& s_;
  Target target_;
  std::uint64_t index_;
  Counts& counts_;
  std::atomic<std::uint64_t>& answered_;  // good replies, read by the progress
  Tally& tally_;
  tcp::socket socket_;
  asio::steady_timer timer_;
  std::uint64_t generation_ = 0;
  bool connected_ = false, finished_ = false, waiting_ = false;
  bool heard_ = false;  // a byte has come from the station
  Clock::time_point due_, end_, sent_at_;
  std::uint64_t sent_ = 0;
  Bytes request_;
  std::uint8_t expect_ = 0;
  FrameReader frames_;
  std::array<std::uint8_t, 4096> buf_{};
};

// One load thread: its connections on its own io_context.
class LoadThread {
 public:
  LoadThread(const Settings& s, std::atomic<std::uint64_t>& answered, Tally& tally)
      : s_(s), answered_(answered), tally_(tally), work_(io_.get_executor()) {}

  void add(const Target& t, std::uint64_t index) {
    connections_.push_back(
        std::make_unique<Connection>(io_, s_, t, index, counts_, answered_, tally_));
  }
  void start() {
    for (auto& c : connections_) c->connect();
    thread_ = std::thread([this] { io_.run(); });
  }
  void begin(Clock::time_point start, Clock::time_point end) {
    asio::post(io_, [this, start, end] {
      for (auto& c : connections_) c->begin(start, end);
      work_.reset();
    });
  }
  void join() { thread_.join(); }
  const Counts& counts() const { return counts_; }

 private:
  const Settings& s_;
  std::atomic<std::uint64_t>& answered_;
  Tally& tally_;
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::vector<std::unique_ptr<Connection>> connections_;
  Counts counts_;
  std::thread thread_;
};

// Until `end`, the progress a few times a second.
void report_progress(const Settings& s, Clock::time_point start, Clock::time_point end,
                     const std::atomic<std::uint64_t>& answered) {
  if (!s.progress) return;
  constexpr auto kEvery = std::chrono::milliseconds(250);
  for (auto now = Clock::now(); now < end; now = Clock::now()) {
    std::this_thread::sleep_for(std::min<Clock::duration>(kEvery, end - now));
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    s.progress(std::max(seconds, 0.0), answered.load(std::memory_order_relaxed));
  }
}

}  // namespace

void Counts::add(const Counts& o) {
  sent += o.sent;
  good += o.good;
  lost += o.lost;
  malformed += o.malformed;
  unasked += o.unasked;
  closed += o.closed;
  closed_unanswered += o.closed_unanswered;
  latency.merge(o.latency);
}

Outcome run_load(const Settings& s) {
  Tally tally;
  std::atomic<std::uint64_t> answered{0};
  const auto n = static_cast<unsigned>(std::clamp<std::size_t>(s.threads, 1, s.targets.size()));
  std::vector<std::unique_ptr<LoadThread>> threads;
  for (unsigned t = 0; t < n; ++t)
    threads.push_back(std::make_unique<LoadThread>(s, answered, tally));
  for (std::size_t i = 0; i < s.targets.size(); ++i) threads[i % n]->add(s.targets[i], i);
  for (auto& t : threads) t->start();
  const auto total = static_cast<unsigned>(s.targets.size());
  tally.wait(total, Clock::now() + s.timeout + std::chrono::seconds(1));

  Outcome out;
  out.connected = tally.connected();
  out.failed = total - out.connected;
  out.first_error = tally.first_error();
  // A failed connection ends the run before it begins: the others start and stop at once.
  const Clock::time_point start = Clock::now() + std::chrono::milliseconds(20);
  const Clock::time_point end = out.failed > 0 ? start : start + s.duration;
  for (auto& t : threads) t->begin(start, end);
  report_progress(s, start, end, answered);
  for (auto& t : threads) t->join();
  const auto done = Clock::now();
  for (auto& t : threads) out.counts.add(t->counts());
  out.seconds = std::chrono::duration<double>(done - start).count();
  out.window_seconds = std::chrono::duration<double>(end - start).count();
  return out;
}

}  // namespace kzm::load
