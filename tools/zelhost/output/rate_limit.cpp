// SPDX-License-Identifier: MIT
#include "output/rate_limit.h"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

namespace zelhost {

// Decides for each log line whether it may be written and keeps account of those that may not.
// admit() finds the bucket of the line's channel and kind, refills it for the time passed, then
// spends a token or counts the line as left out. expired() and flush() both use take(), which
// turns these counts into summaries. Buckets start full and are not removed, and calls must not
// overlap, as all of them share channels_.
RateLimit::Bucket RateLimit::fresh(Clock::time_point now) const {
  return Bucket{.tokens = static_cast<double>(settings_.burst), .filled = now};
}

RateLimit::Bucket &RateLimit::bucket(int chanNo, std::string_view kind, Clock::time_point now,
                                     bool &shared) {
  Kinds &k = channels_[chanNo];
  shared = false;
  // A kind that has its own bucket keeps it; only kinds first seen after the table is full share
  // one.
  if (auto it = k.own.find(kind); it != k.own.end()) return it->second;
  if (k.own.size() < kKindsPerChannel)
    return k.own.emplace(std::string(kind), fresh(now)).first->second;
  shared = true;
  if (!k.shared_used) {
    k.shared = fresh(now);
    k.shared_used = true;
  }
  return k.shared;
}

bool RateLimit::admit(int chanNo, std::string_view kind, bool driver,
                      spdlog::level::level_enum level, Clock::time_point now) {
  if (!settings_.on()) return true;
  bool shared;
  Bucket &b = bucket(chanNo, kind, now, shared);
  // Lines of several threads come in nearly, not strictly, in the order of their times.
  if (now > b.filled) {
    // At 20 lines a second, 0.25 s brings 5 tokens; the cap at the burst keeps a long quiet time
    // from saving up more.
    const double seconds = std::chrono::duration<double>(now - b.filled).count();
    b.tokens = std::min<double>(settings_.burst, b.tokens + seconds * settings_.rate);
    b.filled = now;
  }
  if (b.tokens >= 1) {
    b.tokens -= 1;
    return true;
  }
  // The first line left out since the last summary starts a new span and resets the level, so that
  // an earlier, higher one does not linger.
  if (b.left_out++ == 0) {
    b.first = now;
    b.level = level;
  }
  b.last = std::max(b.last, now);
  b.level = std::max(b.level, level);
  // The shared bucket mixes kinds of the driver and the host, so it is not marked as the driver's.
  b.driver = driver && !shared;
  return false;
}

template <typename Due>
std::vector<RateLimit::Summary> RateLimit::take(Due due, Clock::time_point now) {
  std::vector<Summary> out;
  auto one = [&](int chanNo, const std::string &kind, Bucket &b) {
    if (b.left_out == 0 || !due(b, now)) return;
    out.push_back({chanNo, b.level, kind, b.driver, b.left_out, b.last - b.first});
    b.left_out = 0;
  };
  for (auto &[chanNo, k] : channels_) {
    for (auto &[kind, b] : k.own) one(chanNo, kind, b);
    if (k.shared_used) one(chanNo, std::string(), k.shared);
  }
  return out;
}

std::vector<RateLimit::Summary> RateLimit::expired(Clock::time_point now) {
  return take(
      [](const Bucket &b, Clock::time_point t) {
        return t - b.last >= kQuiet || t - b.first >= kSummaryEvery;
      },
      now);
}

std::vector<RateLimit::Summary> RateLimit::flush() {
  return take([](const Bucket &, Clock::time_point) { return true; }, Clock::now());
}

// A run of digits becomes a single '#', whatever its length: "lost 7 of 120 frames" and "lost 15
// of 98 frames" both give "lost # of # frames".
std::string RateLimit::kind_of(std::string_view text) {
  std::string kind;
  for (size_t i = 0; i < text.size() && kind.size() < kKindBytes; ++i) {
    const bool digit = std::isdigit(static_cast<unsigned char>(text[i]));
    if (!digit) {
      kind += text[i];
    } else if (kind.empty() || kind.back() != '#') {
      kind += '#';
    }
  }
  // Not in the middle of a UTF-8 sequence: an incomplete last one goes.
  size_t start = kind.size();
  while (start > 0 && (static_cast<unsigned char>(kind[start - 1]) & 0xC0) == 0x80) --start;
  // If the cut leaves E4 BD at the end, the lead E4 wants 3 bytes and only 2 are there, so both
  // go.
  if (start > 0 && static_cast<unsigned char>(kind[start - 1]) >= 0xC0) {
    const unsigned char lead = static_cast<unsigned char>(kind[start - 1]);
    const size_t want = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    if (kind.size() - (start - 1) < want) kind.resize(start - 1);
  }
  return kind;
}

std::string RateLimit::text(const Summary &s, std::string_view kind) const {
  const double over = std::chrono::duration<double>(s.over).count();
  const std::string what =
      s.kind.empty() ? fmt::format("of further kinds (past {} on the channel)", kKindsPerChannel)
                     : fmt::format("of the kind \"{}\"", kind);
  return fmt::format(
      "suppressed {} line{} {} over {:.1f} s (log rate limit {:g} lines/s, burst {})", s.count,
      s.count == 1 ? "" : "s", what, over, settings_.rate, settings_.burst);
}

}  // namespace zelhost
