// SPDX-License-Identifier: MIT
#include "line/answer_match.h"

#include <fmt/format.h>

#include "render/describe.h"

namespace kzm {

std::string answer_mismatch(std::span<const std::uint8_t> request, const Decoded& answer) {
  if (request.size() < 6) return {};
  const std::uint8_t code = request[4], addr = request[5];
  if (answer.addr && *answer.addr != addr)
    return fmt::format("the answer carries address {:02X}, the request {:02X}", *answer.addr, addr);
  const auto* yk = std::get_if<YkBody>(&answer.body);
  if (!yk || answer.code != code || !is_telecontrol(code) || request.size() < 7) return {};
  if (yk->number != request[6])
    return fmt::format("the confirmation is for telecontrol {}, the request for {}", yk->number,
                       request[6]);
  if (code == kFcYkSelect && request.size() >= 8 && yk->action && *yk->action != request[7])
    return fmt::format("the confirmation carries action {}, the request {}",
                       action_text(*yk->action), action_text(request[7]));
  return {};
}

}  // namespace kzm
