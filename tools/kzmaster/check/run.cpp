// SPDX-License-Identifier: MIT
// The suite: the case tables in order, each case on a line that is opened again when a
// case left it failed, with a deadline of its own. Cases that need what the command line
// did not give are not applicable and say what they need.
#include <fstream>

#include <fmt/format.h>

#include "check/check.h"
#include "check/report.h"
#include "exit_codes.h"

namespace kzm::check {
namespace {

using Clock = std::chrono::steady_clock;

std::optional<std::string> missing(const Needs& n, const Setup& s) {
  if (n.control && !s.allow_control)
    return "operates telecontrol, changes the station: needs --allow-control";
  if (n.station && !s.station) return "checks configured values: needs --station";
  if (n.slow && !s.slow) return "waits out a telecontrol timer: needs --slow";
  return std::nullopt;
}

Clock::duration budget(const Case& c, const Setup& s, unsigned limit_s) {
  auto b = std::chrono::seconds(limit_s) + 2 * s.yk_wait;
  if (c.needs.slow) b += std::chrono::seconds(s.life_cycle_s + s.resp_timeout_s);
  return b;
}

Verdict run_case(const Case& c, const Setup& s, unsigned limit_s, std::unique_ptr<Link>& link,
                 const LineOpener& open) {
  const auto start = Clock::now();
  Verdict v;
  if (!link) link = open();
  if (!link) {
    v.status = Status::fail;
    v.notes.push_back("the line could not be opened");
    return v;
  }
  Probe probe(*link, start + budget(c, s, limit_s));
  probe.settle(milliseconds(30));
  Run r(probe, s);
  c.body(r);
  if (probe.out_of_time()) r.fail("the case ran out of its time");
  if (probe.line_failed()) r.fail("the line failed: " + probe.error());
  v = r.verdict();
  v.frames = probe.take_evidence();
  v.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (probe.line_failed()) link.reset();
  return v;
}

std::vector<Case> all_cases(const Setup& s, const std::string& only) {
  std::vector<Case> all;
  for (auto table : {link_cases, poll_cases, station_cases, yk_cases})
    for (Case& c : table(s))
      if (c.id.starts_with(only)) all.push_back(std::move(c));
  return all;
}

}  // namespace

Verdict Run::verdict() {
  Verdict v;
  v.status = failed_ ? Status::fail : na_ ? Status::not_applicable : Status::pass;
  v.notes = std::move(notes_);
  return v;
}

int run_check(const CheckOptions& o, Setup setup, const std::string& line_name,
              const LineOpener& open, Output& out) {
  std::unique_ptr<Link> link = open();
  if (!link) return kExitLink;
  const auto start = Clock::now();
  const std::vector<Case> cases = all_cases(setup, o.only);
  std::vector<Result> results;
  for (const Case& c : cases) {
    Result r{&c, {}};
    if (const auto why = missing(c.needs, setup)) {
      r.verdict.status = Status::not_applicable;
      r.verdict.notes.push_back(*why);
    } else {
      r.verdict = run_case(c, setup, o.case_limit_s, link, open);
    }
    results.push_back(std::move(r));
  }
  const Header h{line_name,      setup.addr,
                 o.station_file, setup.allow_control,
                 setup.slow,     std::chrono::duration<double>(Clock::now() - start).count()};
  out.result(text_report(h, results, out.verbose()), json_report(h, results));
  if (!o.junit_file.empty() && !(std::ofstream(o.junit_file) << junit_report(h, results))) {
    out.failure("cannot write " + o.junit_file, {{"type", "error"}, {"text", "cannot write"}});
    return kExitUsage;
  }
  for (const Result& r : results)
    if (r.verdict.status == Status::fail) return kExitCheckFailed;
  return kExitOk;
}

}  // namespace kzm::check
