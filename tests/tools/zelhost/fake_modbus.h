// SPDX-License-Identifier: MIT
// A Modbus/TCP device written for the tests, to misbehave on demand: a raw socket on
// 127.0.0.1 and a free port, served by a thread of its own, answering reads of all four
// tables and single writes from its own memory. Told to, it answers as another unit,
// with another transaction id, or a byte at a time; refuses addresses from some point
// on; or goes away (listener and connection closed) and comes back on the same port.
// Every connection is served, one request at a time. The destructor ends the thread.
#ifndef ZELHOST_TEST_FAKE_MODBUS_H
#define ZELHOST_TEST_FAKE_MODBUS_H

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace zhtest {

struct Misbehaviour {
  int unit = -1;             // the unit id of every answer; -1: the request's
  int transaction_step = 0;  // added to the request's transaction id
  int drip_ms = 0;           // a pause before each byte of an answer
  int refuse_from = 65536;   // reads and writes reaching this address get exception 02
};

// A request the device took.
struct Taken {
  int function, address, value;
};

class FakeModbus {
 public:
  FakeModbus();
  ~FakeModbus();
  FakeModbus(const FakeModbus &) = delete;
  FakeModbus &operator=(const FakeModbus &) = delete;

  int port() const { return port_; }  // 0 when it could not listen
  void misbehave(const Misbehaviour &m);
  // Holding and input registers share one memory, as do coils and discrete inputs.
  void set_register(int address, uint16_t value);
  uint16_t get_register(int address);
  bool get_coil(int address);
  std::vector<Taken> taken();
  // Closes the listener and the connections: connections are refused until come_back().
  void go_away();
  bool come_back();

 private:
  bool listen_on(int port);
  void run();
  void serve(int fd);
  std::vector<uint8_t> answer(const uint8_t *req, size_t n);
  void send_answer(int fd, const std::vector<uint8_t> &bytes, int drip_ms);

  std::mutex mutex_;  // everything below but the descriptors of the thread
  Misbehaviour bad_;
  std::vector<uint16_t> registers_ = std::vector<uint16_t>(65536);
  std::vector<uint8_t> coils_ = std::vector<uint8_t>(65536);
  std::vector<Taken> taken_;
  int listener_ = -1;
  std::atomic<int> holder_ = -1;  // the port, bound while away
  void hold_port();
  int port_ = 0;
  int wake_[2] = {-1, -1};  // a byte here: look at the listener again, or stop
  std::atomic<bool> stopping_ = false;
  std::atomic<bool> away_ = false;
  std::thread thread_;
};

}  // namespace zhtest

#endif  // ZELHOST_TEST_FAKE_MODBUS_H
