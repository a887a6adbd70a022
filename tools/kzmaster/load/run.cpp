// SPDX-License-Identifier: MIT
#include "load/run.h"

#include <unistd.h>

#include <cstdio>
#include <set>

#include <fmt/format.h>

#include "codec/numbers.h"
#include "render/describe.h"
#include "render/exit_codes.h"

namespace kzm::load {
namespace {

// Turns the load options into settings, hands them to run_load and reports the outcome as text, as
// JSON and as an exit status. The mix, the group lists and the targets are checked before the run
// starts, and one error string carries the reason when a check fails. Both reports read the same
// counts and the same latency histogram, whose nanoseconds are shown as milliseconds.
double ms(std::uint64_t ns) { return static_cast<double>(ns) / 1e6; }

// A window of zero length gives a rate of 0 instead of a division by zero, whose result JSON could
// not hold.
double per_second(std::uint64_t n, double seconds) {
  return seconds > 0 ? static_cast<double>(n) / seconds : 0;
}

// "1 connection to 127.0.0.1:20480", "5000 connections to 127.0.0.1, ports 20000 to 24999",
// "600 connections to 3 hosts, port 20480".
std::string targets_text(const std::vector<Target>& targets) {
  const Target& first = targets.front();
  if (targets.size() == 1) return fmt::format("1 connection to {}:{}", first.host, first.port);
  std::set<std::string> hosts;
  unsigned short low = first.port, high = first.port;
  for (const Target& t : targets) {
    hosts.insert(t.host);
    low = std::min(low, t.port);
    high = std::max(high, t.port);
  }
  const std::string where = hosts.size() == 1 ? first.host : fmt::format("{} hosts", hosts.size());
  const std::string ports =
      low == high ? fmt::format("port {}", low) : fmt::format("ports {} to {}", low, high);
  return fmt::format("{} to {}, {}", count_of(targets.size(), "connection"), where, ports);
}

// A latency in ms, or n/a without a sample.
std::string latency_text(const Histogram& h, std::uint64_t ns) {
  return h.count() == 0 ? "n/a" : fmt::format("{:.3f}", ms(ns));
}

nlohmann::json latency_json(const Histogram& h, std::uint64_t ns) {
  return h.count() == 0 ? nlohmann::json() : nlohmann::json(ms(ns));
}

// The first source given wins: a targets file, then a station file, and only without either the
// TCP address with its count of connections.
std::optional<std::vector<Target>> targets_of(const LoadOptions& o, const std::string& tcp,
                                              std::string& error) {
  if (!o.targets_file.empty()) return targets_from_file(o.targets_file, error);
  if (!o.station_file.empty()) return targets_from_station(o.station_file, error);
  return consecutive_targets(tcp, o.connections, error);
}

// A line on a terminal's stderr, rewritten in place while the run lasts and blanked at
// its end; spaces, not escapes, so that a dumb terminal shows it as well.
class ProgressLine {
 public:
  explicit ProgressLine(double duration_s) : duration_s_(duration_s) {}
  ~ProgressLine() {
    if (shown_ > 0) std::fprintf(stderr, "\r%*s\r", static_cast<int>(shown_), "");
  }
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  void show(double seconds, std::uint64_t answered) {
    const std::string line =
        fmt::format("load: {:.1f} of {:g} s, {} answered, {:.1f} polls/s", seconds, duration_s_,
                    count_of(answered, "poll"), per_second(answered, seconds));
    std::fprintf(stderr, "\r%s%*s", line.c_str(),
                 static_cast<int>(shown_ > line.size() ? shown_ - line.size() : 0), "");
    std::fflush(stderr);
    shown_ = std::max(shown_, line.size());
  }

 private:
  double duration_s_;
  std::size_t shown_ = 0;  // the widest line shown
};

}  // namespace

std::string report_text(const Settings& s, const Outcome& o) {
  const Counts& c = o.counts;
  const Histogram& h = c.latency;
  std::string rate = s.rate > 0 ? fmt::format("{:g} poll/s each", s.rate) : "as fast as answered";
  std::string text =
      fmt::format("kzmaster load: {}, {}, {:g} s, {}\n", targets_text(s.targets), rate,
                  std::chrono::duration<double>(s.duration).count(),
                  count_of(std::min<std::size_t>(s.threads, s.targets.size()), "load thread"));
  if (o.failed > 0)
    text += fmt::format("  connections  {} of {} failed, the first: {}; no poll was sent\n",
                        o.failed, s.targets.size(), o.first_error);
  text +=
      fmt::format("  polls        sent {}  good {}  lost {}  malformed {}  unasked {}  closed {}\n",
                  c.sent, c.good, c.lost, c.malformed, c.unasked, c.closed);
  if (c.closed_unanswered > 0)
    text += fmt::format(
        "  closed       {} before any answer: the station may already have a master, or not "
        "take one from this address\n",
        c.closed_unanswered);
  text +=
      fmt::format("  rate         {:.1f} polls/s answered", per_second(c.good, o.window_seconds));
  if (s.rate > 0)
    text += fmt::format(" (offered {:.1f})", s.rate * static_cast<double>(s.targets.size()));
  text += fmt::format("\n  latency ms   p50 {}  p99 {}  p99.9 {}  max {}\n",
                      latency_text(h, h.quantile_ns(0.5)), latency_text(h, h.quantile_ns(0.99)),
                      latency_text(h, h.quantile_ns(0.999)), latency_text(h, h.max_ns()));
  return text;
}

nlohmann::json report_json(const Settings& s, const Outcome& o) {
  const Counts& c = o.counts;
  const Histogram& h = c.latency;
  nlohmann::json j = {
      {"type", "load"},
      {"connections", s.targets.size()},
      {"connected", o.connected},
      {"failed", o.failed},
      {"threads", std::min<std::size_t>(s.threads, s.targets.size())},
      {"rate_per_connection", s.rate},
      {"offered_per_s", s.rate > 0 ? nlohmann::json(s.rate * static_cast<double>(s.targets.size()))
                                   : nlohmann::json()},
      {"duration_asked_s", std::chrono::duration<double>(s.duration).count()},
      {"duration_s", o.window_seconds},
      {"sent", c.sent},
      {"good", c.good},
      {"lost", c.lost},
      {"malformed", c.malformed},
      {"unasked", c.unasked},
      {"closed", c.closed},
      {"closed_unanswered", c.closed_unanswered},
      {"polls_per_s", per_second(c.good, o.window_seconds)},
      {"latency_ms",
       {{"p50", latency_json(h, h.quantile_ns(0.5))},
        {"p99", latency_json(h, h.quantile_ns(0.99))},
        {"p999", latency_json(h, h.quantile_ns(0.999))},
        {"max", latency_json(h, h.max_ns())}}}};
  if (o.failed > 0) j["connect_error"] = o.first_error;
  return j;
}

// The order of the tests is the order of severity: a failed connection hides malformed replies,
// and these hide lost polls.
int exit_status(const Outcome& o) {
  if (o.failed > 0) return kExitLink;
  if (o.counts.malformed > 0 || o.counts.unasked > 0) return kExitMalformed;
  if (o.counts.lost > 0 || o.counts.closed > 0) return kExitTimeout;
  return kExitOk;
}

int run_load_command(const LoadOptions& o, const std::string& tcp, std::uint8_t addr,
                     std::chrono::milliseconds timeout, Output& out) {
  std::string error;
  Settings s;
  auto mix = parse_mix(o.mix, error);
  auto yc = parse_group_list(o.yc_groups), dd = parse_group_list(o.dd_groups);
  if (mix && (!yc || !dd || yc->empty() || dd->empty()))
    error = "groups: a list such as 0-3,7 of 0 to 255";
  auto targets = mix && error.empty() ? targets_of(o, tcp, error) : std::nullopt;
  if (!targets) {
    error = "load: " + error;
    out.failure(error, {{"type", "error"}, {"text", error}});
    return kExitUsage;
  }
  s.targets = std::move(*targets);
  s.mix = std::move(*mix);
  s.mix.yc_groups = *yc;
  s.mix.dd_groups = *dd;
  s.addr = addr;
  s.rate = o.rate;
  s.duration = std::chrono::milliseconds(static_cast<long long>(o.duration_s * 1000));
  s.timeout = timeout;
  s.threads = o.threads;
  std::optional<ProgressLine> progress;
  if (::isatty(STDERR_FILENO) == 1) {
    progress.emplace(o.duration_s);
    s.progress = [&progress](double seconds, std::uint64_t answered) {
      progress->show(seconds, answered);
    };
  }
  const Outcome result = run_load(s);
  progress.reset();
  out.result(report_text(s, result), report_json(s, result));
  return exit_status(result);
}

}  // namespace kzm::load
