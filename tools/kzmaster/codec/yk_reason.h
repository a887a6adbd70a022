// SPDX-License-Identifier: MIT
// Why a station confirmed a telecontrol negatively, as far as the master can tell from its
// request, the answer's timing and what it saw before on the same line. The station
// refuses an undefined action, a number it lacks and an execute or cancel without a select
// in the pass that takes the request; a device behind it (a gateway's field device) may
// refuse an execute just as fast. Slower answers waited for the device or a timer. So an
// answer at once names every possibility that fits, and only a select confirmed on the
// same line rules some out.
#pragma once

#include <cstdint>
#include <string>

namespace kzm {

enum class YkOperation { select, execute, cancel };

struct YkAnswer {
  double seconds = 0;  // how long the answer took
  // The execute or cancel follows a positive select of the same number on the same line:
  // the station has the point and held the selection a moment ago.
  bool after_own_select = false;
};

std::string negative_reason(YkOperation op, std::uint8_t number, std::uint8_t action,
                            const YkAnswer& answer);

}  // namespace kzm
