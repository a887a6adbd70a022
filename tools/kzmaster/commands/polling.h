// SPDX-License-Identifier: MIT
// The polling cycle of a master: time sync, all teleindication, every telemetry and energy
// group asked for, SOE whenever a reply's flag says records wait; changed teleindication
// is applied to the picture. `poll` prints the picture after each cycle and ends when the
// line fails; `watch` redraws it in place on a terminal and opens a failed line again.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "commands/commands.h"
#include "render/exit_codes.h"

namespace kzm {

struct PollOptions {
  std::vector<std::uint8_t> yc_groups;
  std::vector<std::uint8_t> dd_groups;
  unsigned cycles = 0;  // 0: until interrupted
  std::chrono::milliseconds interval{1000};
  bool watch = false;
  // Opens the line anew, or says why it cannot; set, a line that fails is opened again
  // (watch) instead of ending the loop.
  std::function<std::unique_ptr<Link>(std::string& error)> reopen;
};

int cmd_poll(Context& c, const PollOptions& options);

// Set by SIGINT and SIGTERM: the loop ends after the request in progress.
void install_stop_handlers();

}  // namespace kzm
