// SPDX-License-Identifier: MIT
// The line to the station: a TCP connection or a serial port. All of the tool's I/O with
// the operating system goes through here.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <system_error>

#include "codec/hex.h"

namespace kzm {

struct SerialSettings {
  std::string device;
  unsigned baud = 9600;
  std::string parity = "none";  // none, even, odd
  unsigned data_bits = 8;       // 5 to 8
  std::string stop_bits = "1";  // 1 or 2
};

class Link {
 public:
  virtual ~Link() = default;
  virtual std::string name() const = 0;
  virtual std::error_code write(std::span<const std::uint8_t> bytes) = 0;
  // Appends what arrives within the timeout (one read's worth); std::errc::timed_out when
  // nothing came, another error when the line failed or was closed.
  virtual std::error_code read_some(Bytes& out, std::chrono::milliseconds timeout) = 0;
};

// Whether a read or write failed because the far end closed or reset the connection.
bool closed_by_peer(const std::error_code& ec);

std::unique_ptr<Link> open_tcp(const std::string& host, const std::string& port,
                               std::chrono::milliseconds timeout, std::error_code& ec);
std::unique_ptr<Link> open_serial(const SerialSettings& settings, std::error_code& ec);

}  // namespace kzm
