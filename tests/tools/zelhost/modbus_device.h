// SPDX-License-Identifier: MIT
// A Modbus device for the gateway tests: modbus_server.py (pymodbus) as a child process,
// on a free loopback port (tcp) or on one end of a pty pair (rtu), driven line by line
// through its standard input. The destructor ends it and reaps it, so no test leaves it
// running.
#ifndef ZELHOST_TEST_MODBUS_DEVICE_H
#define ZELHOST_TEST_MODBUS_DEVICE_H

#include <string>

#include <sys/types.h>

namespace zhtest {

// Empty when Debian's pymodbus can be used here; otherwise why not, for GTEST_SKIP.
std::string pymodbus_missing();

class ModbusDevice {
 public:
  explicit ModbusDevice(const std::string &kind);  // "tcp" or "rtu"
  ~ModbusDevice();
  ModbusDevice(const ModbusDevice &) = delete;
  ModbusDevice &operator=(const ModbusDevice &) = delete;

  bool ready() const { return !where_.empty(); }
  int port() const;                                   // tcp
  const std::string &path() const { return where_; }  // rtu: the gateway's end
  // Sends one command and returns its answer line ("ok", a value, "error: ..."), or
  // "no answer" after the time-out.
  std::string command(const std::string &line, int timeout_ms = 5000);

 private:
  std::string read_line(int timeout_ms);
  pid_t pid_ = -1;
  int to_ = -1, from_ = -1;
  std::string buffered_;
  std::string where_;  // the port as text, or the pty path
};

}  // namespace zhtest

#endif  // ZELHOST_TEST_MODBUS_DEVICE_H
