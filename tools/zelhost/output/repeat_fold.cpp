// SPDX-License-Identifier: MIT
#include "output/repeat_fold.h"

#include <fmt/format.h>

namespace zelhost {

// Keeps the last line of each channel with a count of its repeats. admit() compares a new line
// with it and, when the line differs or the window has passed, replaces it and hands out the open
// count; expired() and flush() hand out counts too and set them to zero, so no repeat is reported
// twice.
bool RepeatFold::admit(int chanNo, spdlog::level::level_enum level, std::string_view text,
                       bool driver, Clock::time_point now, std::optional<Summary> &before) {
  before.reset();
  auto it = last_.find(chanNo);
  if (it != last_.end()) {
    Last &l = it->second;
    if (l.level == level && l.text == text && now - l.since < window_) {
      ++l.folded;
      return false;
    }
    if (l.folded > 0) before = Summary{chanNo, l.level, l.folded, l.driver};
  }
  last_[chanNo] = Last{level, std::string(text), driver, 0, now};
  return true;
}

std::vector<RepeatFold::Summary> RepeatFold::expired(Clock::time_point now) {
  std::vector<Summary> out;
  for (auto &[chanNo, l] : last_) {
    if (l.folded == 0 || now - l.since < window_) continue;
    out.push_back({chanNo, l.level, l.folded, l.driver});
    l.folded = 0;
    // The text stays, so the next repeat is folded into the new window instead of being written.
    l.since = now;
  }
  return out;
}

std::vector<RepeatFold::Summary> RepeatFold::flush() {
  std::vector<Summary> out;
  for (auto &[chanNo, l] : last_) {
    if (l.folded > 0) out.push_back({chanNo, l.level, l.folded, l.driver});
    l.folded = 0;
  }
  return out;
}

std::string RepeatFold::text(const Summary &s) {
  return fmt::format("the last line repeated {} time{}", s.count, s.count == 1 ? "" : "s");
}

}  // namespace zelhost
