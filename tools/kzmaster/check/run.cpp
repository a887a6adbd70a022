// SPDX-License-Identifier: MIT
// The suite: the case tables in order, each case on a line that is opened again when a
// case left it failed, with a deadline of its own. Cases that need what the command line
// did not give are not applicable and say what they need. A station that does not answer
// at all gets one verdict instead of a failure per case: the suite asks first, and asks
// again after a case that failed without any answer, and stops when no answer comes.
// A case that failed with its last request unanswered may have left the station's
// reading stuck (a length it still waits to fill): the next case gets a new line.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "check/check.h"
#include "check/report.h"
#include "codec/requests.h"
#include "render/exit_codes.h"

namespace kzm::check {
namespace {

using Clock = std::chrono::steady_clock;

std::optional<std::string> missing(const Needs& n, const Setup& s) {
  if (n.control && !s.allow_control)
    return "operates telecontrol, changes the station: needs --allow-control";
  if (n.station && !s.station) return "checks configured values: needs --station";
  if (n.slow && !s.slow)
    return "takes long (a telecontrol timer, hundreds of changes): needs --slow";
  return std::nullopt;
}

Clock::duration budget(const Case& c, const Setup& s, unsigned limit_s) {
  auto b = std::chrono::seconds(limit_s) + 2 * s.yk_wait;
  if (c.needs.slow) b += std::chrono::seconds(s.life_cycle_s + s.resp_timeout_s);
  return b;
}

Verdict run_case(const Case& c, const Setup& s, unsigned limit_s, std::unique_ptr<Link>& link,
                 const LineOpener& open, Knowledge& known) {
  const auto start = Clock::now();
  Verdict v;
  if (!link) {
    known.forget();
    link = open();
  }
  if (!link) {
    v.status = Status::fail;
    v.notes.push_back("the line could not be opened");
    return v;
  }
  // A TCP line can be given up and taken again; a serial line stays the same line.
  Probe::Reopen reopen;
  if (s.tcp)
    reopen = [&](bool first) -> Link* {
      known.forget();
      if (first) link.reset();
      if (!first || !link) {
        std::this_thread::sleep_for(milliseconds(first ? 50 : 100));
        link = open();
      }
      return link.get();
    };
  Probe probe(*link, start + budget(c, s, limit_s), reopen);
  probe.settle(milliseconds(5));
  Run r(probe, s, known);
  c.body(r);
  if (probe.out_of_time()) r.fail("the case ran out of its time");
  if (probe.line_failed()) r.fail("the line failed: " + probe.error());
  // A case that failed may leave answers on their way (a station that answered what it
  // should have dropped): they must not reach the next case.
  if (r.failed()) {
    known.forget();
    probe.settle(s.quiet);
  }
  v = r.verdict();
  v.frames = probe.take_evidence();
  v.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (probe.line_failed()) link.reset();
  return v;
}

std::vector<Case> all_cases(const Setup& s, const std::string& only) {
  std::vector<Case> all;
  for (auto table :
       {link_cases, poll_cases, station_cases, event_cases, yk_cases, yk_sequence_cases})
    for (Case& c : table(s))
      if (c.id.starts_with(only)) all.push_back(std::move(c));
  return all;
}

// Any frame will do: what it holds is for the cases to judge.
const Case kAnswers{"link.answers",
                    "the station answers a time measurement",
                    "A1, sent again on silence (--retries)",
                    "a frame",
                    {},
                    [](Run& r) {
                      const Setup& s = r.setup;
                      if (!r.line.ask(time_measure_request(s.addr), s.reply_wait, s.retries))
                        r.fail(
                            fmt::format("no frame within {} ms of a time measurement, sent {} "
                                        "time(s)",
                                        s.reply_wait.count(), s.retries + 1));
                    }};

// One line on stderr per case as it runs, when stderr is a terminal: the case's id while
// it runs, its verdict and time once it is done.
class Progress {
 public:
  explicit Progress(std::size_t total) : total_(total), on_(::isatty(STDERR_FILENO) == 1) {}
  void start(std::size_t i, const Case& c) {
    if (!on_) return;
    line_ = fmt::format("[{:>3}/{}] {}", i + 1, total_, c.id);
    std::fprintf(stderr, "%s ...", line_.c_str());
    std::fflush(stderr);
  }
  void done(const Verdict& v) {
    if (!on_) return;
    static constexpr const char* kMark[] = {"PASS", "FAIL", "N/A "};
    std::fprintf(stderr, "\r\033[K%s  %s  %.2f s\n", line_.c_str(),
                 kMark[static_cast<int>(v.status)], v.seconds);
  }
  void end(double seconds) {
    if (on_) std::fprintf(stderr, "%zu cases in %.1f s\n", total_, seconds);
  }

 private:
  std::size_t total_;
  bool on_;
  std::string line_;
};

bool answered(const Verdict& v) {
  return std::any_of(v.frames.begin(), v.frames.end(),
                     [](const Evidence& e) { return e.direction == Direction::reply; });
}

}  // namespace

Verdict Run::verdict() {
  Verdict v;
  v.status = failed_ ? Status::fail : na_ ? Status::not_applicable : Status::pass;
  v.notes = std::move(notes_);
  return v;
}

std::string needs_text(const Needs& n) {
  std::string t;
  if (n.control) t += " --allow-control";
  if (n.station) t += " --station";
  if (n.slow) t += " --slow";
  return t.empty() ? "nothing" : t.substr(1);
}

int list_cases(const CheckOptions& o, const Setup& setup, Output& out) {
  std::string text;
  nlohmann::json cases = nlohmann::json::array();
  for (const Case& c : all_cases(setup, o.only)) {
    text += fmt::format("{}\n    {}\n    sends:    {}\n    expects:  {}\n    needs:    {}\n", c.id,
                        c.title, c.requests, c.expect, needs_text(c.needs));
    cases.push_back({{"id", c.id},
                     {"title", c.title},
                     {"requests", c.requests},
                     {"expect", c.expect},
                     {"needs", needs_text(c.needs)}});
  }
  text += fmt::format("{} cases\n", cases.size());
  out.result(text, {{"type", "check_cases"}, {"cases", cases}});
  return kExitOk;
}

int run_check(const CheckOptions& o, Setup setup, const std::string& line_name,
              const LineOpener& open, Output& out) {
  const std::vector<Case> cases = all_cases(setup, o.only);
  if (cases.empty()) {
    const std::string text = fmt::format(
        "check --only {}: no case id starts with it (the ids start with link., polls., "
        "station., events. and yk.)",
        o.only);
    out.failure(text, {{"type", "error"}, {"text", text}});
    return kExitUsage;
  }
  // The report file is opened before the run, so that a run is never made for nothing.
  std::ofstream junit;
  if (!o.junit_file.empty()) {
    junit.open(o.junit_file);
    if (!junit) {
      const std::string text = "cannot write " + o.junit_file + ": " + std::strerror(errno);
      out.failure(text, {{"type", "error"}, {"text", text}});
      return kExitUsage;
    }
  }
  std::unique_ptr<Link> link = open();
  if (!link) return kExitLink;
  Knowledge known;
  const auto start = Clock::now();
  std::vector<Result> results;
  Header h;
  h.line = line_name;
  h.addr = setup.addr;
  h.station = o.station_file;
  h.allow_control = setup.allow_control;
  h.slow = setup.slow;
  Result first{&kAnswers, run_case(kAnswers, setup, o.case_limit_s, link, open, known)};
  if (first.verdict.status == Status::fail) {
    results.push_back(std::move(first));
    h.stopped = "the station does not answer: no case was run";
    h.not_run = cases.size();
  }
  Progress progress(cases.size());
  for (std::size_t i = 0; i < cases.size() && h.stopped.empty(); ++i) {
    const Case& c = cases[i];
    progress.start(i, c);
    Result r{&c, {}};
    if (const auto why = missing(c.needs, setup)) {
      r.verdict.status = Status::not_applicable;
      r.verdict.notes.push_back(*why);
    } else {
      r.verdict = run_case(c, setup, o.case_limit_s, link, open, known);
    }
    progress.done(r.verdict);
    const bool failed = r.verdict.status == Status::fail;
    const bool silent = failed && !answered(r.verdict);
    if (failed && !r.verdict.frames.empty() &&
        r.verdict.frames.back().direction == Direction::request)
      link.reset();
    results.push_back(std::move(r));
    if (silent &&
        run_case(kAnswers, setup, o.case_limit_s, link, open, known).status == Status::fail) {
      h.stopped = "the station stopped answering after " + c.id;
      h.not_run = cases.size() - i - 1;
    }
  }
  h.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  progress.end(h.seconds);
  out.result(text_report(h, results, out.verbose()), json_report(h, results));
  if (junit.is_open() && !(junit << junit_report(h, results) << std::flush)) {
    out.failure("cannot write " + o.junit_file, {{"type", "error"}, {"text", "cannot write"}});
    return kExitUsage;
  }
  if (results.size() == 1 && results[0].c == &kAnswers) return kExitTimeout;
  for (const Result& r : results)
    if (r.verdict.status == Status::fail) return kExitCheckFailed;
  return kExitOk;
}

}  // namespace kzm::check
