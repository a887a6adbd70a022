// SPDX-License-Identifier: MIT
// `kzmaster decode`: frames given as hex, or lines of hex or monitor lines from a file or
// stdin, decoded without any line to a station.
#pragma once

#include <istream>
#include <optional>
#include <string>
#include <vector>

#include "codec/message.h"
#include "render/output.h"

namespace kzm {

// Hex words given on the command line, taken together as one byte stream.
int decode_words(Output& out, const std::vector<std::string>& words,
                 std::optional<Direction> direction);
// One frame stream per line: monitor lines carry their own direction. A line that is
// neither hex nor a monitor line, or that is over 1 MiB long, is an error with its number.
int decode_lines(Output& out, std::istream& in, std::optional<Direction> direction);

}  // namespace kzm
