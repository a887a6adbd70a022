// SPDX-License-Identifier: MIT
// The libmodbus context belongs to the source's thread once it runs (before that, to the
// caller of read_once); libmodbus reports failures through errno, read right after the
// call that failed.
#include "gateway/modbus_source.h"

#include <cctype>
#include <cerrno>

#include <fmt/format.h>
#include <modbus/modbus.h>

#include "common/backoff.h"

namespace zelhost {

namespace {

using Clock = std::chrono::steady_clock;

bool is_exception(int err) { return err >= EMBXILFUN && err <= EMBXGTAR; }
// An answer that arrived but could not be used: worth asking again.
bool is_garbled(int err) { return err >= EMBBADCRC && err <= EMBBADSLAVE; }

std::string lowercase(std::string text) {
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

int64_t system_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

double ms_between(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

// One read of a block into 16-bit values (bits as 0 and 1); the count read or -1.
int read_block(_modbus *ctx, const ReadBlock &b, std::vector<uint16_t> &out) {
  out.assign(static_cast<size_t>(b.count), 0);
  if (is_register_table(b.table)) {
    return b.table == ModbusTable::holding_registers
               ? modbus_read_registers(ctx, b.address, b.count, out.data())
               : modbus_read_input_registers(ctx, b.address, b.count, out.data());
  }
  std::vector<uint8_t> bits(static_cast<size_t>(b.count));
  int n = b.table == ModbusTable::coils
              ? modbus_read_bits(ctx, b.address, b.count, bits.data())
              : modbus_read_input_bits(ctx, b.address, b.count, bits.data());
  for (size_t i = 0; i < bits.size(); ++i) out[i] = bits[i] ? 1 : 0;
  return n;
}

}  // namespace

ModbusSource::ModbusSource(const SourceConfig &config, std::vector<ReadBlock> blocks)
    : config_(config), blocks_(std::move(blocks)) {
  if (config_.kind == SourceKind::modbus_tcp)
    ctx_ = modbus_new_tcp_pi(config_.address.c_str(), std::to_string(config_.port).c_str());
  else
    ctx_ = modbus_new_rtu(config_.device.c_str(), config_.baud, config_.parity, config_.data_bits,
                          config_.stop_bits);
  if (!ctx_) return;
  modbus_set_slave(ctx_, config_.unit);
  auto us = static_cast<uint32_t>(config_.timeout_ms) * 1000u;
  modbus_set_response_timeout(ctx_, us / 1000000u, us % 1000000u);
}

ModbusSource::~ModbusSource() {
  stop();
  if (ctx_) {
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

bool ModbusSource::connect(RequestResult &failure) {
  if (connected_) return true;
  if (!ctx_) {
    failure = {Outcome::no_answer, "the Modbus library refused the settings", true};
    return false;
  }
  if (modbus_connect(ctx_) == -1) {
    failure = {Outcome::no_answer, "cannot connect: " + lowercase(modbus_strerror(errno)), true};
    modbus_close(ctx_);
    return false;
  }
  connected_ = true;
  return true;
}

void ModbusSource::disconnect() {
  if (connected_) modbus_close(ctx_);
  connected_ = false;
}

RequestResult ModbusSource::attempt(const std::function<int(_modbus *)> &request) {
  RequestResult failure;
  if (!connect(failure)) return failure;
  for (int i = 0; i <= config_.retries; ++i) {
    if (request(ctx_) != -1) return {Outcome::answered, ""};
    int err = errno;
    if (is_exception(err))
      return {Outcome::refused,
              fmt::format("exception {:02} ({})", err - MODBUS_ENOBASE,
                          lowercase(modbus_strerror(err))),
              false, err - MODBUS_ENOBASE};
    failure = {Outcome::no_answer, err == ETIMEDOUT
                                       ? fmt::format("no answer within {} ms", config_.timeout_ms)
                                       : lowercase(modbus_strerror(err))};
    if (err != ETIMEDOUT && !is_garbled(err)) break;  // the connection is gone
    modbus_flush(ctx_);
  }
  disconnect();
  return failure;
}

RequestResult ModbusSource::read_once(const ReadBlock &block, std::vector<uint16_t> *values) {
  std::vector<uint16_t> scratch;
  std::vector<uint16_t> &out = values ? *values : scratch;
  return attempt([&](_modbus *ctx) { return read_block(ctx, block, out); });
}

void ModbusSource::start(std::function<void(Reading)> on_reading,
                         std::function<void(uint64_t, RequestResult)> on_written) {
  on_reading_ = std::move(on_reading);
  on_written_ = std::move(on_written);
  thread_.start([this] { run(); });
}

bool ModbusSource::stop() {
  {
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
    serve_writes();
    Clock::time_point now = Clock::now();
    if (now >= next && now >= away_until) {
      poll();
      now = Clock::now();
      if (connected_) {
        backoff.reset();
        while (next <= now) next += period;
      } else {
        away_until = now + backoff.next();
        next = away_until;
      }
    }
    if (!wait_until(next)) break;
  }
  disconnect();
}

void ModbusSource::poll() {
  Clock::time_point started = Clock::now();
  Reading r;
  r.blocks.resize(blocks_.size());
  for (size_t i = 0; i < blocks_.size(); ++i) {
    r.result = read_once(blocks_[i], &r.blocks[i]);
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
  if (answered && last_answered_) {
    double ms = ms_between(last_start_, started);
    stats_.min_ms = stats_.periods ? std::min(stats_.min_ms, ms) : ms;
    stats_.max_ms = stats_.periods ? std::max(stats_.max_ms, ms) : ms;
    stats_.sum_ms += ms;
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
      std::lock_guard lock(mutex_);
      if (writes_.empty() || stopping_) return;
      order = writes_.front();
      writes_.pop_front();
    }
    on_written_(order.id, write_now(order));
  }
}

RequestResult ModbusSource::write_now(const WriteOrder &o) {
  if (o.table == ModbusTable::holding_registers)
    return attempt([&](_modbus *ctx) {
      return modbus_write_register(ctx, o.address, static_cast<uint16_t>(o.value));
    });
  RequestResult r =
      attempt([&](_modbus *ctx) { return modbus_write_bit(ctx, o.address, o.value); });
  if (o.pulse_ms <= 0 || r.outcome != Outcome::answered) return r;
  std::this_thread::sleep_for(std::chrono::milliseconds(o.pulse_ms));
  return attempt([&](_modbus *ctx) { return modbus_write_bit(ctx, o.address, 0); });
}

}  // namespace zelhost
