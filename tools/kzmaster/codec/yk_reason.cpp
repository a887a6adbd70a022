// SPDX-License-Identifier: MIT
#include "codec/yk_reason.h"

#include <fmt/format.h>

#include "codec/message.h"

namespace kzm {
namespace {

// A station refuses in the pass that takes the request; anything slower waited for the
// device or a timer.
constexpr double kAtOnce_s = 1.0;

}  // namespace

std::string negative_reason(YkOperation op, std::uint8_t number, std::uint8_t action,
                            double seconds) {
  if (op == YkOperation::select) {
    if (action != kActionClose && action != kActionOpen)
      return fmt::format("the action 0x{:02X} is neither close (0xCC) nor open (0x33)", action);
    return fmt::format("number {} is not a telecontrol point of the station (or it has none)",
                       number);
  }
  const char* what = op == YkOperation::execute ? "execute" : "cancel";
  if (seconds < kAtOnce_s)
    return fmt::format(
        "refused at once: no select is in progress (select first; a select lasts YkLifeCycle "
        "seconds), or number {} is not a telecontrol point of the station",
        number);
  return fmt::format(
      "answered after {:.1f} s: the device failed the {}, or did not answer within "
      "YkRespTimeout, or the select outlived YkLifeCycle",
      seconds, what);
}

}  // namespace kzm
