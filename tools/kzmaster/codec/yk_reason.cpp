// SPDX-License-Identifier: MIT
#include "codec/yk_reason.h"

#include <fmt/format.h>

#include "codec/message.h"

namespace kzm {
namespace {

// The station refuses in the pass that takes the request; anything slower waited for the
// device or a timer.
constexpr double kAtOnce_s = 1.0;

}  // namespace

std::string negative_reason(YkOperation op, std::uint8_t number, std::uint8_t action,
                            const YkAnswer& answer) {
  if (op == YkOperation::select) {
    if (action != kActionClose && action != kActionOpen)
      return fmt::format("the action 0x{:02X} is neither close (0xCC) nor open (0x33)", action);
    if (answer.seconds < kAtOnce_s)
      return fmt::format("number {} is not a telecontrol point of the station (or it has none)",
                         number);
    return fmt::format(
        "answered after {:.1f} s: the select outlived YkLifeCycle before the station confirmed "
        "it, or number {} is not a telecontrol point of the station",
        answer.seconds, number);
  }
  const char* what = op == YkOperation::execute ? "execute" : "cancel";
  if (answer.seconds >= kAtOnce_s)
    return fmt::format(
        "answered after {:.1f} s: the device refused the {} or did not answer within "
        "YkRespTimeout, or the selection outlived YkLifeCycle",
        answer.seconds, what);
  if (answer.after_own_select)
    return fmt::format(
        "the device refused the {} (a gateway's field device answered with an error), or the "
        "selection outlived YkLifeCycle",
        what);
  return fmt::format(
      "one of: no select in progress (select first, on the same line: a selection lasts "
      "YkLifeCycle seconds and ends with its master's connection), number {} is not a "
      "telecontrol point of the station, or the device refused the {}",
      number, what);
}

}  // namespace kzm
