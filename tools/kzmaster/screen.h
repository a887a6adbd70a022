// SPDX-License-Identifier: MIT
// The picture of the station as a page of text: what `poll` prints after every cycle and
// what `watch` redraws in place.
#pragma once

#include <string>

#include "picture.h"
#include "session.h"

namespace kzm {

struct ScreenHeader {
  std::string link;  // "127.0.0.1:20480"
  unsigned addr = 0;
  unsigned cycle = 0;
  std::string time;  // when the cycle ended
};

// With `ansi`, values and groups that changed in the cycle are in reverse video; without,
// they are followed by '*'.
std::string render_picture(const Picture& p, const LinkStats& stats, const ScreenHeader& h,
                           bool ansi);

}  // namespace kzm
