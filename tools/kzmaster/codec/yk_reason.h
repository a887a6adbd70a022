// SPDX-License-Identifier: MIT
// Why a station confirmed a telecontrol negatively, as far as the master can tell from its
// request and the answer: an undefined action and a number the station lacks are
// answered at once, a missing select too; a device that fails or never answers, and a
// select that outlived its life cycle, only after a while.
#pragma once

#include <cstdint>
#include <string>

namespace kzm {

enum class YkOperation { select, execute, cancel };

// `seconds`: how long the answer took.
std::string negative_reason(YkOperation op, std::uint8_t number, std::uint8_t action,
                            double seconds);

}  // namespace kzm
