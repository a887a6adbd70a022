// SPDX-License-Identifier: MIT
// The request frames a master sends.
#pragma once

#include <chrono>
#include <cstdint>

#include "codec/message.h"

namespace kzm {

// The master's own time goes out in the time sync request, year less 2000.
Bytes time_sync_request(std::uint8_t addr, const DateTime& now);
Bytes time_measure_request(std::uint8_t addr);
Bytes telemetry_request(std::uint8_t addr, std::uint8_t group);
Bytes all_yx_request(std::uint8_t addr);
Bytes energy_request(std::uint8_t addr, std::uint8_t group);
Bytes soe_request(std::uint8_t addr);
Bytes yk_select_request(std::uint8_t addr, std::uint8_t number, std::uint8_t action);
Bytes yk_execute_request(std::uint8_t addr, std::uint8_t number);
Bytes yk_cancel_request(std::uint8_t addr, std::uint8_t number);

// Local calendar time of a clock reading, milliseconds included.
DateTime local_time(std::chrono::system_clock::time_point t);

}  // namespace kzm
