// SPDX-License-Identifier: MIT
// The picture of the station as a page of text: what `poll` prints after every cycle and
// what `watch` redraws in place. Given a terminal's size, the page fits it: narrower rows
// below 90 columns, and the parts that do not fit in its lines (telemetry or energy
// groups, the teleindication grid's last rows, SOE events) left out and named on a line
// of their own. The teleindication grid has the first half of the lines, telemetry and
// energy the next, then the rest of the grid; SOE events get what is left, none while a
// row of the grid waits. A section none of whose parts fit is left out with its heading,
// and so is one with nothing to show (nothing polled, no SOE event yet).
#pragma once

#include <optional>
#include <string>

#include "line/session.h"
#include "render/picture.h"

namespace kzm {

struct ScreenHeader {
  std::string link;  // "127.0.0.1:20480"
  unsigned addr = 0;
  unsigned cycle = 0;
  std::string time;       // when the cycle ended
  std::string note = {};  // a line under the header when not empty ("line lost: ...")
};

struct TerminalSize {
  std::size_t columns = 80;
  std::size_t lines = 24;
};

// With `ansi`, values and groups that changed in the cycle are in reverse video; without,
// they are followed by '*'. Without `fit`, every part is shown at full width.
std::string render_picture(const Picture& p, const LinkStats& stats, const ScreenHeader& h,
                           bool ansi, std::optional<TerminalSize> fit = std::nullopt);

}  // namespace kzm
