// SPDX-License-Identifier: MIT
// Folding of repeated log lines, as system loggers do: a line that repeats its channel's
// last line within the window is not written; "the last line repeated N times" stands for
// the folded ones when a different line comes, or once the window has passed (and then
// the window starts again, so a flood gives one line a window). Only what is written is
// folded: the counts of errors and warnings see every line.
#ifndef ZELHOST_REPEAT_FOLD_H
#define ZELHOST_REPEAT_FOLD_H

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <spdlog/common.h>

namespace zelhost {

class RepeatFold {
 public:
  using Clock = std::chrono::steady_clock;

  struct Summary {
    int chanNo;
    spdlog::level::level_enum level;
    uint64_t count;
    bool driver;  // the folded lines were the driver's
  };

  explicit RepeatFold(Clock::duration window = std::chrono::seconds(1)) : window_(window) {}

  // Whether the line is to be written. A summary of the lines folded before it, when there
  // are any and this line differs, is given in `before`, to be written first.
  bool admit(int chanNo, spdlog::level::level_enum level, std::string_view text, bool driver,
             Clock::time_point now, std::optional<Summary> &before);
  // Forgets the channel's last line (one that was not written after all); nothing is
  // folded into it.
  void forget(int chanNo) { last_.erase(chanNo); }
  // The summaries whose window has passed.
  std::vector<Summary> expired(Clock::time_point now);
  // Every summary still open, at the end.
  std::vector<Summary> flush();

  static std::string text(const Summary &s);

 private:
  struct Last {
    spdlog::level::level_enum level;
    std::string text;
    bool driver;
    uint64_t folded = 0;
    Clock::time_point since;  // when the window began
  };

  Clock::duration window_;
  std::map<int, Last> last_;  // by channel, -1 for the host's own lines
};

}  // namespace zelhost

#endif  // ZELHOST_REPEAT_FOLD_H
