// SPDX-License-Identifier: MIT
// JSON for scripts: every decoded field of a frame, under stable names.
#pragma once

#include <nlohmann/json.hpp>

#include "codec/message.h"

namespace kzm {

nlohmann::json to_json(const DateTime& t);
nlohmann::json to_json(const Body& body);
// {"direction", "frame" (hex), "length", "code", "function", "address", "soe_flag",
//  "checksum": {"sent", "computed", "ok"}, the body's fields, "problems": [...]}
nlohmann::json to_json(const Decoded& d);

}  // namespace kzm
