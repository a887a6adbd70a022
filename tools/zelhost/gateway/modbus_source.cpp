// SPDX-License-Identifier: MIT
// The libmodbus context belongs to the source's thread once it runs (before that, to the
// caller of read_once); libmodbus reports failures through errno, read right after the
// call that failed.
#include "gateway/modbus_source.h"

#include <poll.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>
#include <modbus/modbus.h>
#include <sys/socket.h>

#include "common/backoff.h"

namespace zelhost {

namespace {

using Clock = std::chrono::steady_clock;

// Lets a library message follow a prefix in the middle of a sentence.
std::string lowercase(std::string text) {
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

// Wall-clock time, for stamps only: it can be set back or forward, so periods and deadlines use
// the steady Clock.
int64_t system_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

double ms_between(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

// Milliseconds left until `deadline`, rounded up so that a wait does not end early; 0 once
// it has passed.
int ms_until(Clock::time_point deadline) {
  auto left = deadline - Clock::now();
  if (left <= Clock::duration::zero()) return 0;
  // Callers take 0 to mean that the deadline has passed, so 0.4 ms left must give 1.
  return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
}

std::string exception_text(int code) {
  // The library knows the names of codes 01 to 11.
  if (code >= 1 && code <= EMBXGTAR - MODBUS_ENOBASE)
    return fmt::format("exception {:02} ({})", code,
                       lowercase(modbus_strerror(MODBUS_ENOBASE + code)));
  // Code 0 and codes past the library's table are given by number alone.
  return fmt::format("exception {:02}", code);
}

// Sends all of `frame` by the deadline; false with `why` and whether the line broke.
bool send_all(int fd, bool socket, const std::vector<uint8_t> &frame, Clock::time_point deadline,
              std::string &why, bool &broken) {
  size_t sent = 0;
  while (sent < frame.size()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error; without it SIGPIPE
    // would by default end the process. A serial line is no socket and needs write().
    ssize_t n = socket ? ::send(fd, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL)
                       : ::write(fd, frame.data() + sent, frame.size() - sent);
    if (n > 0) {
      sent += static_cast<size_t>(n);
      continue;
    }
    // EAGAIN and EINTR leave the line usable, so they go on to the wait below.
    if (n < 0 && errno != EAGAIN && errno != EINTR) {
      why = fmt::format("cannot send: {}", std::strerror(errno));
      broken = true;
      return false;
    }
    pollfd p{fd, POLLOUT, 0};
    int left = ms_until(deadline);
    // Running out of time leaves `broken` false, so the caller keeps the connection open. A poll
    // that fails or returns early just leads to another try at sending.
    if (left == 0 || (::poll(&p, 1, left) == 0 && ms_until(deadline) == 0)) {
      why = "the request could not be sent in time";
      return false;
    }
  }
  return true;
}

}  // namespace

ModbusSource::ModbusSource(const SourceConfig &config, std::vector<ReadBlock> blocks)
    : config_(config),
      blocks_(std::move(blocks)),
      framing_(config.kind == SourceKind::modbus_tcp ? Framing::tcp : Framing::rtu) {
  if (config_.kind == SourceKind::modbus_tcp) {
    // Creating the context opens nothing yet; connect() does that on first use.
    ctx_ = modbus_new_tcp_pi(config_.address.c_str(), std::to_string(config_.port).c_str());
  } else {
    ctx_ = modbus_new_rtu(config_.device.c_str(), config_.baud, config_.parity, config_.data_bits,
                          config_.stop_bits);
    // Start bit, data bits, parity bit if there is one, stop bits: 8N1 makes 10 bits, about 1042
    // us per byte at 9600 baud. On TCP byte_us_ stays 0.
    int bits = 1 + config_.data_bits + (config_.parity == 'N' ? 0 : 1) + config_.stop_bits;
    byte_us_ = 1e6 * bits / config_.baud;
  }
  // A null context is kept and reported by connect() as a failed request, as a constructor has no
  // result to give.
  if (!ctx_) return;
  modbus_set_slave(ctx_, config_.unit);
  // The library's time-out bounds the connection only: answers are read here.
  auto us = static_cast<uint32_t>(config_.timeout_ms) * 1000u;
  // Seconds and microseconds go in separately: 1500 ms becomes 1 and 500000.
  modbus_set_response_timeout(ctx_, us / 1000000u, us % 1000000u);
}

ModbusSource::~ModbusSource() {
  // The thread uses ctx_ until it ends, so it is stopped before the context is closed and freed.
  stop();
  if (ctx_) {
    // modbus_free does not close the line.
    disconnect();
    modbus_free(ctx_);
  }
}

std::string ModbusSource::describe() const {
  if (config_.kind == SourceKind::modbus_tcp)
    return fmt::format("modbus-tcp {}:{} unit {}", config_.address, config_.port, config_.unit);
  return fmt::format("modbus-rtu {} {} {}{}{} unit {}", config_.device, config_.baud,
                     config_.data_bits, config_.parity, config_.stop_bits, config_.unit);
}

// Does nothing when the line is already open, and writes `failure` only when it returns false.
bool ModbusSource::connect(RequestResult &failure) {
  if (connected_) return true;
  if (!ctx_) {
    failure = {Outcome::no_answer, "the Modbus library refused the settings", true};
    return false;
  }
  if (modbus_connect(ctx_) == -1) {
    // errno is turned into text before modbus_close, which may change it.
    failure = {Outcome::no_answer, "cannot connect: " + lowercase(modbus_strerror(errno)), true};
    modbus_close(ctx_);
    return false;
  }
  connected_ = true;
  return true;
}

// May be called repeatedly: the flag keeps a line from being closed twice.
void ModbusSource::disconnect() {
  if (connected_) modbus_close(ctx_);
  connected_ = false;
}

// With retries at 2, up to three exchanges are made. An answer or a refusal ends the loop at once,
// and `values` is written only by an exchange that was answered.
RequestResult ModbusSource::attempt(const ModbusRequest &request, std::vector<uint16_t> *values) {
  RequestResult failure;
  for (int i = 0; i <= config_.retries; ++i) {
    // A line the device closed is opened again for the next attempt; one that cannot be
    // opened ends the request, which then reached no device.
    if (!connect(failure)) return failure;
    // Whatever came after the last answer is no answer to this request.
    modbus_flush(ctx_);
    RequestResult r = exchange(request, values);
    if (r.outcome != Outcome::no_answer) return r;
    failure = r;
  }
  // run() reads connected_ after a poll to choose between the poll period and the back-off, so
  // this close is what makes a silent device count as away.
  disconnect();
  return failure;
}

// The deadline covers the whole answer, however its bytes come.
RequestResult ModbusSource::exchange(const ModbusRequest &request, std::vector<uint16_t> *values) {
  // Each try has its own id, so on TCP a late answer to an earlier try fails the transaction
  // check. The counter may wrap from 65535 to 0, as only equality matters.
  const uint16_t transaction = ++transaction_;
  const auto unit = static_cast<uint8_t>(config_.unit);
  std::vector<uint8_t> frame = request_frame(framing_, unit, transaction, request);
  // For 10 registers over RTU, the request's 8 bytes and the answer's 25 add about 34 ms at 9600
  // baud 8N1. On TCP this is 0.
  auto on_line = std::chrono::microseconds(static_cast<int64_t>(
      byte_us_ * static_cast<double>(frame.size() + longest_answer(framing_, request))));
  Clock::time_point deadline =
      Clock::now() + std::chrono::milliseconds(config_.timeout_ms) + on_line;
  const int fd = modbus_get_socket(ctx_);
  RequestResult failed{Outcome::no_answer, ""};
  bool broken = false;
  // For a broken line only: closing it makes the next try in attempt() connect again, and `fd`
  // must not be used afterwards. A time-out leaves the line open.
  auto line_lost = [&](std::string why) {
    disconnect();
    failed.why = std::move(why);
    return failed;
  };
  if (!send_all(fd, framing_ == Framing::tcp, frame, deadline, failed.why, broken))
    return broken ? line_lost(failed.why) : failed;

  uint8_t answer[kMaxAdu];
  size_t have = 0;
  std::string why;
  // With no bytes yet this gives the least that tells more: 7 on TCP, 2 on RTU.
  size_t need = answer_length(framing_, answer, 0, why);
  // `need` grows as the bytes tell more. An RTU read of 2 registers goes from 2 to 3 to 9; on TCP
  // it goes from 7 to 13.
  while (have < need) {
    int left = ms_until(deadline);
    pollfd p{fd, POLLIN, 0};
    if (left > 0 && ::poll(&p, 1, left) < 0 && errno != EINTR)
      return line_lost(fmt::format("cannot wait for the answer: {}", std::strerror(errno)));
    // revents starts at 0, so a wait cut short by a signal looks like one where nothing came, and
    // only the deadline ends the loop.
    if (left == 0 || (p.revents == 0 && ms_until(deadline) == 0)) {
      failed.why = have == 0 ? fmt::format("no answer within {} ms", config_.timeout_ms)
                             : fmt::format("no whole answer within {} ms: {} byte(s) came",
                                           config_.timeout_ms, have);
      return failed;
    }
    if (p.revents == 0) continue;
    // Asking for no more than `need` keeps the read inside the buffer. A hang-up or error seen by
    // poll() also comes here and shows in the result of read().
    ssize_t n = ::read(fd, answer + have, need - have);
    if (n == 0) return line_lost("the device closed the connection");
    if (n < 0) {
      if (errno == EAGAIN || errno == EINTR) continue;
      return line_lost(fmt::format("cannot read the answer: {}", std::strerror(errno)));
    }
    have += static_cast<size_t>(n);
    need = answer_length(framing_, answer, have, why);
    // The rest of such an answer stays unread; the flush before the next exchange drops it.
    if (need == 0) {
      failed.why = why;
      return failed;
    }
  }
  ModbusAnswer a = check_answer(framing_, unit, transaction, request, answer, have);
  switch (a.kind) {
    case ModbusAnswerKind::answered:
      if (values) *values = std::move(a.values);
      return {Outcome::answered, ""};
    case ModbusAnswerKind::exception:
      return {Outcome::refused, exception_text(a.exception), false, a.exception};
    case ModbusAnswerKind::mismatch:
      break;
  }
  // A mismatch is returned as no_answer, so attempt() sends the request again.
  failed.why = a.why;
  return failed;
}

RequestResult ModbusSource::read_once(const ReadBlock &block, std::vector<uint16_t> *values) {
  return attempt(read_request(block.table, block.address, block.count), values);
}

void ModbusSource::start(std::function<void(Reading)> on_reading,
                         std::function<void(uint64_t, RequestResult)> on_written) {
  // The callbacks are set before the thread starts, since it calls them without a lock.
  on_reading_ = std::move(on_reading);
  on_written_ = std::move(on_written);
  thread_.start([this] { run(); });
}

bool ModbusSource::stop() {
  {
    // Set under the mutex so that wait_until cannot miss it between testing its condition and
    // going to sleep.
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  return thread_.join_within();
}

void ModbusSource::write(const WriteOrder &order) {
  {
    std::lock_guard lock(mutex_);
    writes_.push_back(order);
  }
  wake_.notify_all();
}

PollStats ModbusSource::stats() {
  std::lock_guard lock(mutex_);
  return stats_;
}

bool ModbusSource::wait_until(Clock::time_point t) {
  std::unique_lock lock(mutex_);
  // Returns at once when a write is already queued, so an order given during a poll does not wait
  // for the next one.
  wake_.wait_until(lock, t, [this] { return stopping_ || !writes_.empty(); });
  return !stopping_;
}

// Polls keep their cadence: the next is due one period after the start of the last, and
// a period missed while a request waited is skipped, not made up.
void ModbusSource::run() {
  Backoff backoff(config_.reconnect_min_ms, config_.reconnect_max_ms);
  const auto period = std::chrono::milliseconds(config_.poll_ms);
  Clock::time_point next = Clock::now();
  Clock::time_point away_until{};
  for (;;) {
    // Writes and due pulse ends are not held back by away_until: they try the device even during a
    // back-off, which delays polls only.
    serve_writes();
    end_pulses(Clock::now());
    Clock::time_point now = Clock::now();
    if (now >= next && now >= away_until) {
      poll();
      now = Clock::now();
      // Tests the connection, not the outcome: a device that refuses a block is still there and
      // keeps its cadence. With a period of 1000 ms, a poll due at 0 that ends at 2300 makes the
      // next due at 3000.
      if (connected_) {
        backoff.reset();
        while (next <= now) next += period;
      } else {
        // Counted from the end of the failed poll, so the time spent on its retries does not use
        // up the pause.
        away_until = now + backoff.next();
        next = away_until;
      }
    }
    Clock::time_point wake = next;
    if (!pulses_.empty()) wake = std::min(wake, pulses_.begin()->first);
    if (!wait_until(wake)) break;
  }
  // The latest possible time makes every pending pulse due. It comes before disconnect(), as
  // writing the offs needs the line and would open it again.
  end_pulses(Clock::time_point::max());
  disconnect();
}

void ModbusSource::poll() {
  Clock::time_point started = Clock::now();
  Reading r;
  // Sized for the whole plan, so the blocks after a failed one are present but empty.
  r.blocks.resize(blocks_.size());
  for (size_t i = 0; i < blocks_.size(); ++i) {
    r.result = read_once(blocks_[i], &r.blocks[i]);
    // The first failure ends the poll, so a silent device costs one request's retries and not
    // those of every block.
    if (r.result.outcome != Outcome::answered) {
      r.failed_block = static_cast<int>(i);
      break;
    }
  }
  if (blocks_.empty()) connect(r.result);
  r.stamp_ms = system_ms();
  r.read_at = Clock::now();
  note_period(started, r.result.outcome == Outcome::answered);
  on_reading_(std::move(r));
}

void ModbusSource::note_period(Clock::time_point started, bool answered) {
  std::lock_guard lock(mutex_);
  ++stats_.polls;
  if (!answered) ++stats_.failed;
  // A period needs an answered poll at both ends: answered, failed, answered gives none.
  if (answered && last_answered_) {
    double ms = ms_between(last_start_, started);
    // The first period sets both limits; otherwise the minimum would stay at its initial 0.
    stats_.min_ms = stats_.periods ? std::min(stats_.min_ms, ms) : ms;
    stats_.max_ms = stats_.periods ? std::max(stats_.max_ms, ms) : ms;
    stats_.sum_ms += ms;
    // Sums suffice for mean and spread: periods of 990 and 1010 ms give a mean of 1000 and a
    // variance of 2000200 / 2 - 1000000 = 100, a deviation of 10 ms.
    stats_.sum_squares += ms * ms;
    ++stats_.periods;
  }
  last_start_ = started;
  last_answered_ = answered;
}

void ModbusSource::serve_writes() {
  for (;;) {
    WriteOrder order;
    {
      // Held only while an order is taken out: the request runs unlocked, so write() and stats()
      // need not wait for the device.
      std::lock_guard lock(mutex_);
      if (writes_.empty() || stopping_) return;
      order = writes_.front();
      writes_.pop_front();
    }
    if (order.table == ModbusTable::holding_registers) {
      on_written_(
          order.id,
          attempt(register_write(order.address, static_cast<uint16_t>(order.value)), nullptr));
      continue;
    }
    // A pulse whose on was answered is reported later by end_pulses, its length counted from that
    // answer; any other outcome is reported here.
    RequestResult r = attempt(coil_write(order.address, order.value != 0), nullptr);
    if (order.pulse_ms > 0 && r.outcome == Outcome::answered)
      pulses_.emplace(Clock::now() + std::chrono::milliseconds(order.pulse_ms), order);
    else
      on_written_(order.id, r);
  }
}

// The map is ordered by end time, so the first pulse not yet due ends the loop. The outcome
// reported is that of the off.
void ModbusSource::end_pulses(Clock::time_point now) {
  while (!pulses_.empty() && pulses_.begin()->first <= now) {
    WriteOrder order = pulses_.begin()->second;
    pulses_.erase(pulses_.begin());
    on_written_(order.id, attempt(coil_write(order.address, false), nullptr));
  }
}

}  // namespace zelhost
