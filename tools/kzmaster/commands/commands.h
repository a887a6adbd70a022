// SPDX-License-Identifier: MIT
// The one-request commands: each sends its request, decodes the reply, prints it and
// returns the exit status.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "codec/yk_reason.h"
#include "line/session.h"
#include "render/output.h"

namespace kzm {

struct Context {
  Session& session;
  Output& out;
  std::uint8_t addr = 1;
  std::chrono::milliseconds timeout{2000};
  int retries = 1;
  std::chrono::milliseconds yk_wait{12000};  // a confirmation waits for the device
};

int exit_code(Outcome o);

// The JSON object of one result: command, outcome, request hex, reply fields.
nlohmann::json result_json(const std::string& command, const Exchange& x, const Bytes& request);

// Sends one request and reports a failure; the reply when there is a good one.
std::optional<Decoded> ask(Context& c, const std::string& command, const Bytes& request,
                           std::uint8_t expect, int& status);

int cmd_sync(Context& c);
int cmd_measure(Context& c);
int cmd_yc(Context& c, std::uint8_t group);
int cmd_allyx(Context& c);
int cmd_dd(Context& c, std::uint8_t group);
// SOE requests until no record waits, at most `max_requests` (one with `once`); stopping
// at the bound while records still wait is said.
int cmd_soe(Context& c, bool once, unsigned max_requests);
// One telecontrol request and its confirmation; after a positive select, `then` (execute
// or cancel) follows on the same line. A station forgets a selection when its master goes,
// so a selection is executed or cancelled by the master that made it.
int cmd_yk(Context& c, YkOperation op, std::uint8_t number, std::uint8_t action,
           std::optional<YkOperation> then = std::nullopt);
int cmd_raw(Context& c, const Bytes& frame);

}  // namespace kzm
