// SPDX-License-Identifier: MIT
// Whether a well-formed frame of the awaited function code answers the request it follows:
// it carries the request's address and, for a telecontrol confirmation, the request's
// number and (select) action. A station that answers something else has answered another
// request, or garbled this one's answer.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "codec/message.h"

namespace kzm {

inline bool is_telecontrol(std::uint8_t code) {
  return code == kFcYkSelect || code == kFcYkCancel || code == kFcYkExecute;
}

// Empty when the answer fits the request; otherwise what differed, for people. A request too
// short to carry an address is matched by anything.
std::string answer_mismatch(std::span<const std::uint8_t> request, const Decoded& answer);

}  // namespace kzm
