// SPDX-License-Identifier: MIT
// `kzmaster load`: the run and its report, a table or one JSON object.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "load/cli.h"
#include "load/engine.h"
#include "render/output.h"

namespace kzm::load {

// The report of a finished run, as text and as JSON.
std::string report_text(const Settings& s, const Outcome& o);
nlohmann::json report_json(const Settings& s, const Outcome& o);
// 0, or the exit status of the worst that happened: no connection, malformed, lost.
int exit_status(const Outcome& o);

// Runs the load the options ask for against `tcp` (HOST:PORT) or the targets they name.
int run_load_command(const LoadOptions& o, const std::string& tcp, std::uint8_t addr,
                     std::chrono::milliseconds timeout, Output& out);

}  // namespace kzm::load
