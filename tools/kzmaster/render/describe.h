// SPDX-License-Identifier: MIT
// Text for people: every field of a frame named, and the tables the commands print.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "codec/message.h"

namespace kzm {

std::string format_datetime(const DateTime& t);
std::string direction_name(Direction d);
// "0xA2 telemetry and changed teleindication", "0x42 (unknown)".
std::string function_text(std::uint8_t code);
std::string action_text(std::uint8_t action);  // "0xCC close"
std::string result_text(std::uint8_t result);  // "positive" / "negative"
// "1 SOE event", "3 SOE events": the noun with an s but for one.
std::string count_of(std::size_t n, const std::string& noun);

// Every field of the frame, one named line each, then its problems.
std::string describe_frame(const Decoded& d);

// The body alone (tables, events), as the commands print it under their own title.
std::string describe_body(const Body& body);

std::string telemetry_table(const TelemetryBody& body);
std::string energy_table(const EnergyBody& body);
std::string soe_line(const SoeEvent& e);
std::string yx_status_bits(std::uint8_t status);  // positions 0..7 left to right: "1.....1."

// The teleindication groups as a grid of bits, `per_row` groups a row (10 columns each).
// Groups marked in `highlight` stand out: in reverse video when `ansi`, else followed by
// '*'.
std::string yx_grid(const std::array<std::uint8_t, kYxGroups>& status,
                    const std::array<bool, kYxGroups>* highlight = nullptr, bool ansi = false,
                    std::size_t per_row = 8);
// The grid's parts: its heading line, and its rows, each a line for groups first to last.
struct YxRow {
  std::size_t first = 0, last = 0;
  std::string text;
};
std::string yx_grid_heading(std::size_t per_row);
std::vector<YxRow> yx_grid_rows(const std::array<std::uint8_t, kYxGroups>& status,
                                const std::array<bool, kYxGroups>* highlight, bool ansi,
                                std::size_t per_row);

}  // namespace kzm
