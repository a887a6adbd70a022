// SPDX-License-Identifier: MIT
// A channel's line as a test plays it: the frames the channel sent, and the link's events
// to report by hand.
#ifndef ZELHOST_TEST_FAKE_LINK_H
#define ZELHOST_TEST_FAKE_LINK_H

#include <string>
#include <vector>

#include "link/transport.h"
#include "station.h"

namespace kztest {

struct Line {
  zelhost::LinkEvents ev;
  bool up = false;
  size_t written = 0;  // frames reported written so far
  std::vector<Bytes> frames;
};

class FakeLink final : public zelhost::Link {
 public:
  explicit FakeLink(Line &line) : line_(line) {}
  bool start(std::string &) override { return true; }
  bool send(const uint8_t *data, size_t n) override {
    if (!line_.up) return false;
    line_.frames.emplace_back(data, data + n);
    return true;
  }
  void drop(const std::string &) override { line_.up = false; }
  void stop() override {}
  bool drops_on_silence() const override { return true; }
  bool new_master_each_open() const override { return true; }

 private:
  Line &line_;
};

}  // namespace kztest

#endif  // ZELHOST_TEST_FAKE_LINK_H
