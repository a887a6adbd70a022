// SPDX-License-Identifier: MIT
// Every field of an answer's body, judged in every case that receives it: against the
// request (the group echoed), the description (positions, states, reserved bytes, at most
// 12 SOE entries and 98 changed groups), the station file (each configured value, zeros
// where no point is) and what the check knows (the SOE flag, the SOE entries and the
// changed groups that must come, the states of the points it switched).
#pragma once

#include "check/check.h"

namespace kzm::check {

// The answer is usable: its envelope was judged already.
void judge_content(Run& r, const Bytes& request, const Decoded& d, const std::string& what);

// The status bits of a teleindication group that the check can judge, from the station
// file and the states the check knows.
YxExpect yx_known(const Run& r, int group);

}  // namespace kzm::check
