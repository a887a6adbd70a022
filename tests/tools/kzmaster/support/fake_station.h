// SPDX-License-Identifier: MIT
// A station played by the test on a loopback port: each request frame it receives goes to
// the answer function, whose bytes (if any) go back. It serves until destroyed.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "codec/hex.h"

namespace kzm::test {

class FakeStation {
 public:
  using Answer = std::function<std::optional<Bytes>(const Bytes& request)>;
  enum class Line { tcp, serial };
  // tcp: a listener on 127.0.0.1; serial: the far end of a pseudo-terminal.
  explicit FakeStation(Answer answer, Line line = Line::tcp);
  ~FakeStation();
  FakeStation(const FakeStation&) = delete;
  FakeStation& operator=(const FakeStation&) = delete;

  std::string address() const;  // "127.0.0.1:<port>", or the serial device
  unsigned requests() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace kzm::test
