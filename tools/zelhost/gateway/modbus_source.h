// SPDX-License-Identifier: MIT
// One Modbus device, served on a thread of its own so that a slow or silent device never
// holds up a channel: it reads the poll plan's blocks every poll period, carries out the
// writes it is given between polls (before the next poll is due), and reports readings
// and write outcomes through callbacks, which are called on its thread.
//
// While the device does not answer, the source tries again after a back-off that starts
// at reconnect_min_ms and doubles up to reconnect_max_ms. A request that gets no answer
// (or a garbled one) is sent again `retries` times, after the line is flushed so that a
// late answer cannot be taken for the next one; a Modbus exception is an answer and is
// not repeated. A request that stays unanswered closes the connection, which the next
// attempt opens again.
//
// The library only opens and closes the line: requests and answers are framed and
// checked here (modbus_frame.h). An answer counts only when it is whole within
// timeout_ms of the request (on a serial line, plus the time its bytes and the
// request's take at the baud rate), comes from the unit asked and, on TCP, carries the
// request's transaction id and protocol id 0; anything else is a request that got no
// answer.
//
// A pulse is two writes, on and, pulse_ms later, off: polls and other writes go on in
// between, and the outcome is reported once the off is written. A source that stops
// during a pulse writes its off at once rather than leave the coil on.
#ifndef ZELHOST_MODBUS_SOURCE_H
#define ZELHOST_MODBUS_SOURCE_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/bounded_thread.h"
#include "gateway/modbus_frame.h"
#include "gateway/poll_plan.h"
#include "station/point_source.h"

struct _modbus;

namespace zelhost {

// What one request got.
enum class Outcome {
  answered,   // values read, or the write done
  refused,    // a Modbus exception
  no_answer,  // time-out, or a connection that could not be made or broke
};

struct RequestResult {
  Outcome outcome = Outcome::no_answer;
  std::string why;          // for refused and no_answer: "exception 02 (illegal data address)", ...
  bool connecting = false;  // no_answer because no connection could be made: nothing was sent
  int exception = 0;        // refused: the exception code
};

struct Reading {
  RequestResult result;  // of the first request that failed, or answered
  int failed_block = -1;
  int64_t stamp_ms = 0;                           // system clock, when the poll's last answer came
  std::chrono::steady_clock::time_point read_at;  // the same on the steady clock
  std::vector<std::vector<uint16_t>> blocks;      // by block: registers, or bits as 0 and 1
};

// A telecontrol's write: a coil set on or off, a coil pulsed (on, pulse_ms, off) or a
// holding register written.
struct WriteOrder {
  uint64_t id = 0;  // the caller's, handed back with the outcome
  ModbusTable table = ModbusTable::coils;
  int address = 0;
  int value = 0;
  int pulse_ms = 0;
};

// Periods between the starts of consecutive polls that the device answered.
struct PollStats {
  uint64_t polls = 0, failed = 0;
  uint64_t periods = 0;
  double min_ms = 0, max_ms = 0, sum_ms = 0, sum_squares = 0;
};

class ModbusSource {
 public:
  ModbusSource(const SourceConfig &config, std::vector<ReadBlock> blocks);
  ~ModbusSource();
  ModbusSource(const ModbusSource &) = delete;
  ModbusSource &operator=(const ModbusSource &) = delete;

  const SourceConfig &config() const { return config_; }
  const std::vector<ReadBlock> &blocks() const { return blocks_; }
  // "modbus-tcp 127.0.0.1:502 unit 1", for log lines.
  std::string describe() const;

  // Before start(), on the caller's thread: connects when not connected, then reads.
  RequestResult read_once(const ReadBlock &block, std::vector<uint16_t> *values = nullptr);

  // The thread; the first poll is due at once.
  void start(std::function<void(Reading)> on_reading,
             std::function<void(uint64_t id, RequestResult)> on_written);
  // Ends the thread after its current request; false when it did not end within
  // kStopLimit (a request that does not return).
  bool stop();
  // Queues a write; its outcome comes through on_written.
  void write(const WriteOrder &order);
  PollStats stats();

 private:
  void run();
  bool wait_until(std::chrono::steady_clock::time_point t);  // false: stopping
  void poll();
  void serve_writes();
  // Writes the off of every pulse due by `now`, and reports them.
  void end_pulses(std::chrono::steady_clock::time_point now);
  RequestResult attempt(const ModbusRequest &request, std::vector<uint16_t> *values);
  RequestResult exchange(const ModbusRequest &request, std::vector<uint16_t> *values);
  bool connect(RequestResult &failure);
  void disconnect();
  void note_period(std::chrono::steady_clock::time_point started, bool answered);

  SourceConfig config_;
  std::vector<ReadBlock> blocks_;
  Framing framing_;
  double byte_us_ = 0;  // RTU: how long one byte takes on the line
  _modbus *ctx_ = nullptr;
  bool connected_ = false;
  uint16_t transaction_ = 0;
  std::multimap<std::chrono::steady_clock::time_point, WriteOrder> pulses_;  // by their end
  std::function<void(Reading)> on_reading_;
  std::function<void(uint64_t, RequestResult)> on_written_;

  std::mutex mutex_;  // guards writes_, stats_ and stopping_
  std::condition_variable wake_;
  std::deque<WriteOrder> writes_;
  PollStats stats_;
  bool stopping_ = false;
  std::chrono::steady_clock::time_point last_start_{};
  bool last_answered_ = false;
  BoundedThread thread_;
};

}  // namespace zelhost

#endif  // ZELHOST_MODBUS_SOURCE_H
