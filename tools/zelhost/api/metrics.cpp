// SPDX-License-Identifier: MIT
#include "api/metrics.h"

#include <fmt/format.h>

namespace zelhost {

namespace {

// Builds a page in the Prometheus text format by appending to one string. The format wants a
// family's HELP and TYPE lines once, ahead of its samples, and its samples together, so callers
// give family() first and finish one family before they open the next.
class Text {
 public:
  void family(const char *name, const char *type, const char *help) {
    out_ += fmt::format("# HELP {} {}\n# TYPE {} {}\n", name, help, name, type);
  }
  template <typename V>
  void sample(const char *name, const std::string &labels, V value) {
    // Labels go in as given, already in the form key="value", so a value that may hold special
    // characters must pass through quoted() first. The tripled braces print one literal pair
    // around them: name{kind="x"} 3.
    if (labels.empty())
      out_ += fmt::format("{} {}\n", name, value);
    else
      out_ += fmt::format("{}{{{}}} {}\n", name, labels, value);
  }
  template <typename V>
  void one(const char *name, const char *type, const char *help, V value) {
    family(name, type, help);
    sample(name, "", value);
  }
  // Moves the text out, so it is the last call on a Text.
  std::string take() { return std::move(out_); }

 private:
  std::string out_;
};

// A label value as the format wants it: backslash, quote and newline escaped.
std::string quoted(const std::string &v) {
  std::string out;
  for (char c : v) {
    // The backslash goes in front and the character itself follows below, so a"b becomes a\"b. A
    // newline is replaced whole instead, since a raw one would end the sample's line.
    if (c == '\\' || c == '"') out += '\\';
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    out += c;
  }
  return out;
}

}  // namespace

// Renders one snapshot as the whole page and keeps nothing between calls. It first sums the
// channels into station totals, then writes family by family. The pointers in the input are
// followed without a check, so channels, sources and backlog must be set; p.out alone may be null.
std::string metrics_text(const StationParts &p, const MetricsInput &in) {
  Text t;
  const std::vector<ChannelSnap> &ch = *in.channels;
  uint64_t frames_in = 0, frames_out = 0, errors = 0, warnings = 0, up = 0;
  FaultCounts faults;
  int64_t soe = 0, changes = 0;
  for (size_t i = 0; i < ch.size(); ++i) {
    frames_in += ch[i].state.frames_in;
    frames_out += ch[i].state.frames_out;
    errors += ch[i].state.counters.errors;
    warnings += ch[i].state.counters.warnings;
    up += ch[i].state.link_up ? 1 : 0;
    faults.dropped += ch[i].faults.dropped;
    faults.corrupted += ch[i].faults.corrupted;
    faults.refused += ch[i].faults.refused;
    soe += ch[i].state.soe_waiting;
    changes += ch[i].state.changes_waiting;
  }
  t.one("zelhost_outstations", "gauge", "Outstations of the station.", p.outstations.size());
  t.one("zelhost_channels", "gauge", "Channels served.", ch.size());
  t.one("zelhost_links_up", "gauge", "Channels whose link is up (a master is connected).", up);
  t.one("zelhost_frames_in_total", "counter", "Good frames received from masters.", frames_in);
  t.one("zelhost_frames_out_total", "counter", "Frames sent to masters.", frames_out);
  t.one("zelhost_soe_waiting", "gauge",
        "SOE records not yet written in full to the masters' lines, summed over channels.", soe);
  t.one("zelhost_changes_waiting", "gauge",
        "Change records not yet written in full to the masters' lines, summed over channels.",
        changes);

  // Kinds from different origins share this family: driver counters and injected faults are summed
  // over the channels above, while silence drops come from the line statistics.
  t.family("zelhost_errors_total", "counter", "Errors and faults, by kind.");
  t.sample("zelhost_errors_total", "kind=\"driver_error\"", errors);
  t.sample("zelhost_errors_total", "kind=\"driver_warning\"", warnings);
  t.sample("zelhost_errors_total", "kind=\"silence_drop\"", in.lines.silence_drops);
  t.sample("zelhost_errors_total", "kind=\"fault_dropped_byte\"", faults.dropped);
  t.sample("zelhost_errors_total", "kind=\"fault_corrupted_byte\"", faults.corrupted);
  t.sample("zelhost_errors_total", "kind=\"fault_refused_connection\"", faults.refused);

  // Without an output the counts are default ones, and the log families are still written.
  const LogCounts log = p.out ? p.out->log_counts() : LogCounts{};
  t.family("zelhost_log_lines_total", "counter",
           "Log lines given at or above the level shown, written or not, by level.");
  t.sample("zelhost_log_lines_total", "level=\"error\"", log.errors);
  t.sample("zelhost_log_lines_total", "level=\"warning\"", log.warnings);
  // The total includes errors and warnings, so the rest is what remains: 10 lines with 1 error and
  // 3 warnings leave 6.
  t.sample("zelhost_log_lines_total", "level=\"other\"", log.lines - log.errors - log.warnings);
  t.family("zelhost_log_lines_unwritten_total", "counter",
           "Log lines counted but not written: folded repeats and lines over the rate limit.");
  t.sample("zelhost_log_lines_unwritten_total", "reason=\"folded\"", log.folded);
  t.sample("zelhost_log_lines_unwritten_total", "reason=\"rate_limit\"", log.suppressed);

  t.family("zelhost_replies_total", "counter", "Frames sent, by function code.");
  // The index is the function code itself, printed as two hex digits, so index 10 becomes "0A".
  // Codes never sent get no sample, which keeps the page short.
  for (size_t fc = 0; fc < in.lines.replies.size(); ++fc)
    if (in.lines.replies[fc])
      t.sample("zelhost_replies_total", fmt::format("function=\"{:02X}\"", fc),
               in.lines.replies[fc]);

  t.family("zelhost_reply_latency_seconds", "histogram",
           "From a request's bytes in to its reply out, in the host.");
  // Each latency slot counts only its own range, but a histogram's buckets must each include the
  // lower ones: slots of 3, 2 and 1 are written as 3, 5 and 6. Bounds are kept in microseconds and
  // written in seconds, 5000 as 0.005. The slot past the last bound becomes +Inf, so there must be
  // exactly one more slot than bounds.
  uint64_t cumulative = 0;
  for (size_t b = 0; b < in.lines.latency.size(); ++b) {
    cumulative += in.lines.latency[b];
    std::string le =
        b < LineStats::kLatencyBounds_us.size()
            ? fmt::format("{}", static_cast<double>(LineStats::kLatencyBounds_us[b]) / 1e6)
            : "+Inf";
    t.sample("zelhost_reply_latency_seconds_bucket", "le=\"" + le + "\"", cumulative);
  }
  t.sample("zelhost_reply_latency_seconds_sum", "",
           static_cast<double>(in.lines.latency_sum_us) / 1e6);
  // After the loop the running sum covers all slots, so the count equals the +Inf bucket, as the
  // format requires.
  t.sample("zelhost_reply_latency_seconds_count", "", cumulative);

  t.family("zelhost_channel_link_up", "gauge", "1 while the channel's link is up.");
  // Snapshots and p.channels are matched by index alone, here and in the channel families below,
  // so both must list the same channels in the same order. Each family has its own loop to keep
  // its samples together.
  for (size_t i = 0; i < ch.size(); ++i)
    t.sample("zelhost_channel_link_up",
             fmt::format("channel=\"{}\",outstation=\"{}\"", p.channels[i].channel->number(),
                         p.channels[i].outstation),
             ch[i].state.link_up ? 1 : 0);
  t.family("zelhost_channel_frames_in_total", "counter", "Good frames received, by channel.");
  for (size_t i = 0; i < ch.size(); ++i)
    t.sample("zelhost_channel_frames_in_total",
             fmt::format("channel=\"{}\"", p.channels[i].channel->number()), ch[i].state.frames_in);
  t.family("zelhost_channel_frames_out_total", "counter", "Frames sent, by channel.");
  for (size_t i = 0; i < ch.size(); ++i)
    t.sample("zelhost_channel_frames_out_total",
             fmt::format("channel=\"{}\"", p.channels[i].channel->number()),
             ch[i].state.frames_out);
  t.family("zelhost_channel_soe_waiting", "gauge", "SOE records waiting, by channel.");
  for (size_t i = 0; i < ch.size(); ++i)
    t.sample("zelhost_channel_soe_waiting",
             fmt::format("channel=\"{}\"", p.channels[i].channel->number()),
             ch[i].state.soe_waiting);
  t.family("zelhost_channel_changes_waiting", "gauge", "Change records waiting, by channel.");
  for (size_t i = 0; i < ch.size(); ++i)
    t.sample("zelhost_channel_changes_waiting",
             fmt::format("channel=\"{}\"", p.channels[i].channel->number()),
             ch[i].state.changes_waiting);

  // Slot 0 takes the change queue, slot 1 whatever is not change. Entries of the same queue add
  // up.
  size_t backlog[2] = {0, 0};
  for (const EventLog::Backlog &b : *in.backlog)
    backlog[b.queue == standin::Queue::change ? 0 : 1] += b.records;
  t.family("zelhost_event_store_backlog", "gauge",
           "Records kept in the event store that a master has not yet taken.");
  t.sample("zelhost_event_store_backlog", "queue=\"change\"", backlog[0]);
  t.sample("zelhost_event_store_backlog", "queue=\"soe\"", backlog[1]);

  t.family("zelhost_source_up", "gauge", "1 while the field device answers.");
  // The state is compared as text; whatever is not exactly "answering" counts as down. Source
  // names are free text, hence quoted() in these families.
  for (const Gateway::SourceView &s : *in.sources)
    t.sample("zelhost_source_up", "source=\"" + quoted(s.name) + "\"",
             std::string(s.state) == "answering" ? 1 : 0);
  t.family("zelhost_source_polls_total", "counter", "Polls of the field device.");
  for (const Gateway::SourceView &s : *in.sources)
    t.sample("zelhost_source_polls_total", "source=\"" + quoted(s.name) + "\"", s.stats.polls);
  t.family("zelhost_source_poll_failures_total", "counter", "Polls the device did not answer.");
  for (const Gateway::SourceView &s : *in.sources)
    t.sample("zelhost_source_poll_failures_total", "source=\"" + quoted(s.name) + "\"",
             s.stats.failed);
  t.family("zelhost_source_poll_period_seconds", "gauge",
           "Time between the starts of answered polls: least, mean and most.");
  for (const Gateway::SourceView &s : *in.sources) {
    // Without a measured period there is no mean, and dividing would be by zero, so such a source
    // gets no samples in this family.
    if (!s.stats.periods) continue;
    std::string l = "source=\"" + quoted(s.name) + "\",stat=";
    // The statistics are in milliseconds and written in seconds: 3000 ms over 2 periods is a mean
    // of 1500 ms, written as 1.5.
    double mean = s.stats.sum_ms / static_cast<double>(s.stats.periods);
    t.sample("zelhost_source_poll_period_seconds", l + "\"min\"", s.stats.min_ms / 1000);
    t.sample("zelhost_source_poll_period_seconds", l + "\"mean\"", mean / 1000);
    t.sample("zelhost_source_poll_period_seconds", l + "\"max\"", s.stats.max_ms / 1000);
  }
  t.one("zelhost_stream_clients", "gauge", "Clients of the live stream.", in.stream_clients);
  t.one("zelhost_stream_dropped_total", "counter", "Stream clients dropped for reading too slowly.",
        in.stream_dropped);
  return t.take();
}

}  // namespace zelhost
