// SPDX-License-Identifier: MIT
// Rate limits of log lines, as system loggers have them: each channel and kind of line
// has a token bucket that holds `burst` lines and refills at `rate` lines a second. A line
// that finds its bucket empty is not written, only counted; a summary says how many lines
// of the kind were left out and over how long, once the kind has been quiet for kQuiet,
// or every kSummaryEvery while the flood goes on. A channel has buckets for
// kKindsPerChannel kinds; every further kind shares one more, so that whatever a peer
// sends, a channel writes at most (kKindsPerChannel + 1) * (rate + 1) lines a second once
// the bursts are spent.
//
// The kind of a driver's line is the format it was written with; that of a host's line
// is its text with every number as '#' (kind_of), so that peers' addresses and counts make
// no kinds of their own.
#ifndef ZELHOST_RATE_LIMIT_H
#define ZELHOST_RATE_LIMIT_H

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <spdlog/common.h>

namespace zelhost {

struct RateSettings {
  double rate = 20;      // lines a second per channel and kind; 0 for no limit
  uint32_t burst = 200;  // lines written at once before the rate holds
  bool on() const { return rate > 0; }
};

class RateLimit {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr size_t kKindsPerChannel = 16;
  static constexpr size_t kKindBytes = 120;  // a kind is told by this much of its text
  static constexpr Clock::duration kQuiet = std::chrono::seconds(1);
  static constexpr Clock::duration kSummaryEvery = std::chrono::seconds(10);

  struct Summary {
    int chanNo;
    spdlog::level::level_enum level;  // the highest of the lines left out
    std::string kind;                 // empty for the shared bucket of further kinds
    bool driver;                      // the kind is a driver's format (GBK)
    uint64_t count;
    Clock::duration over;  // from the first line left out to the last
  };

  explicit RateLimit(RateSettings settings = {}) : settings_(settings) {}

  // Whether the line may be written; when not, it is counted for its kind's summary.
  bool admit(int chanNo, std::string_view kind, bool driver, spdlog::level::level_enum level,
             Clock::time_point now);
  // The summaries of kinds quiet for kQuiet, or left out for kSummaryEvery.
  std::vector<Summary> expired(Clock::time_point now);
  // Every summary still open, at the end.
  std::vector<Summary> flush();

  static std::string kind_of(std::string_view text);
  // "suppressed N lines of the kind "<kind>" over S s (rate limit R lines/s, burst B)";
  // `kind` as it is to be shown (UTF-8).
  std::string text(const Summary &s, std::string_view kind) const;

 private:
  struct Bucket {
    double tokens;
    Clock::time_point filled;  // when tokens were last brought up to date
    uint64_t left_out = 0;
    Clock::time_point first{}, last{};  // of the lines left out
    spdlog::level::level_enum level = spdlog::level::trace;
    bool driver = false;
  };
  struct Kinds {
    std::map<std::string, Bucket, std::less<>> own;
    Bucket shared;
    bool shared_used = false;
  };

  Bucket fresh(Clock::time_point now) const;
  Bucket &bucket(int chanNo, std::string_view kind, Clock::time_point now, bool &shared);
  template <typename Due>
  std::vector<Summary> take(Due due, Clock::time_point now);

  RateSettings settings_;
  std::map<int, Kinds> channels_;  // by channel, -1 for the host's own lines
};

}  // namespace zelhost

#endif  // ZELHOST_RATE_LIMIT_H
