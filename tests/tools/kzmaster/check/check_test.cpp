// SPDX-License-Identifier: MIT
// kzmaster check against outstations played by the test, each right but for one fault:
// exactly the cases that see the fault fail. The reports (JUnit, the terminal summary)
// are read back from one of those runs.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <future>
#include <map>
#include <set>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <valgrind/valgrind.h>

#include "codec/frame.h"
#include "support/fake_station.h"
#include "support/faulty_station.h"
#include "support/json_lines.h"
#include "support/process.h"

namespace kzm::test {
namespace {

using nlohmann::json;

// A file of the test's own, removed at the end. The process id keeps apart the files
// of tests that run at the same time.
struct TempFile {
  explicit TempFile(const std::string& name, const std::string& text = {})
      : path(testing::TempDir() + std::to_string(::getpid()) + "-" + name) {
    if (!text.empty()) std::ofstream(path) << text;
  }
  ~TempFile() { std::remove(path.c_str()); }
  std::string path;
};

RunResult check(const FaultyStation& s, const std::string& station_file,
                std::vector<std::string> extra = {}, bool json_report = false) {
  std::vector<std::string> args{"--tcp",     s.address(),  "--timeout",       "500",     "check",
                                "--station", station_file, "--allow-control", "--quiet", "150"};
  if (json_report) args.insert(args.begin(), "--json");
  args.insert(args.end(), extra.begin(), extra.end());
  return run(KZMASTER_PATH, args);
}

std::set<std::string> failed_ids(const json& report) {
  std::set<std::string> ids;
  for (const json& c : report["cases"])
    if (c["verdict"] == "fail") ids.insert(c["id"].get<std::string>());
  return ids;
}

struct FaultCase {
  const char* name;
  Fault fault;
  std::set<std::string> fails;
  std::vector<std::string> extra = {};  // more of the command line
};

// A group of faults, each played by a double of its own, all checked at once: the
// check spends its time waiting for answers and silences, not computing.
struct FaultGroup {
  const char* name;
  std::vector<FaultCase> faults;
};

void PrintTo(const FaultGroup& g, std::ostream* os) { *os << g.name; }

class CheckFaults : public testing::TestWithParam<FaultGroup> {};

RunResult check_fault(const FaultCase& c) {
  FaultyStation station(c.fault);
  TempFile file(std::string(c.name) + "-station.toml", faulty_station_toml());
  return check(station, file.path, c.extra, true);
}

// Under valgrind the doubles run many times slower and one thread at a time: there a
// group's first two faults run, one after the other, for the memory check of the double
// and the test; the verdicts of every fault are the native run's business.
std::vector<FaultCase> faults_to_run(const std::vector<FaultCase>& all) {
  if (!RUNNING_ON_VALGRIND) return all;
  return {all.begin(),
          all.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(2, all.size()))};
}

TEST_P(CheckFaults, ExactlyTheCasesThatSeeTheFaultFail) {
  const std::vector<FaultCase> faults = faults_to_run(GetParam().faults);
  std::vector<std::future<RunResult>> runs;
  for (const FaultCase& c : faults)
    runs.push_back(std::async(RUNNING_ON_VALGRIND ? std::launch::deferred : std::launch::async,
                              check_fault, c));
  for (std::size_t i = 0; i < runs.size(); ++i) {
    const FaultCase& c = faults[i];
    SCOPED_TRACE(c.name);
    const RunResult r = runs[i].get();
    EXPECT_EQ(r.status, c.fails.empty() ? 0 : 6) << r.err;
    const auto out = json_lines(r.out);
    ASSERT_EQ(out.size(), 1u) << r.out;
    EXPECT_EQ(failed_ids(out[0]), c.fails) << r.out;
    // Only the cases that take long are left out.
    for (const json& k : out[0]["cases"]) {
      if (k["verdict"] == "not applicable") {
        EXPECT_EQ(k["notes"][0],
                  "takes long (a telecontrol timer, hundreds of changes): needs --slow")
            << k["id"];
      }
    }
  }
}

const std::vector<std::string> kSlowYk{"--slow", "--only", "yk."};

// The cases that cause events: each reads the all-teleindication reply, selects and
// executes, and polls telemetry and SOE.
const std::set<std::string> kEvents{"events.changed-group", "events.soe-entry",
                                    "events.soe-exact-11",  "events.soe-exact-12",
                                    "events.soe-exact-13",  "events.soe-overflow"};

std::set<std::string> with_events(std::set<std::string> ids) {
  ids.insert(kEvents.begin(), kEvents.end());
  return ids;
}

// The telecontrol sequences: each reads the all-teleindication reply, selects and
// confirms, and operates the devices of the station file.
const std::set<std::string> kSequences{"yk.seq.bad-action-while-active",
                                       "yk.seq.cancel-other-number",
                                       "yk.seq.cancel-then-execute",
                                       "yk.seq.cancel-twice",
                                       "yk.seq.close-then-open",
                                       "yk.seq.execute-other-number",
                                       "yk.seq.execute-twice",
                                       "yk.seq.failed-execute-ends",
                                       "yk.seq.other-address",
                                       "yk.seq.reconnect-forgets",
                                       "yk.seq.reconnect-then-operate",
                                       "yk.seq.reselect-action",
                                       "yk.seq.select-other",
                                       "yk.seq.unknown-cancel-while-active",
                                       "yk.seq.unknown-execute-while-active",
                                       "yk.seq.unknown-select-while-active"};

std::set<std::string> with_sequences(std::set<std::string> ids) {
  ids.insert(kSequences.begin(), kSequences.end());
  return ids;
}

INSTANTIATE_TEST_SUITE_P(
    , CheckFaults,
    testing::Values(
        FaultGroup{
            "replies",
            {
                // A right station passes every case.
                FaultCase{"none", Fault::none, {}},
                // Every case that polls all teleindication.
                FaultCase{"checksum", Fault::checksum,
                          with_sequences(with_events({"link.envelope", "link.single-bytes",
                                                      "link.back-to-back", "link.lengths-a3",
                                                      "polls.all-yx", "station.yx-values"}))},
                // Every case that polls energy.
                FaultCase{"length",
                          Fault::length,
                          {"link.envelope", "link.frame-and-head", "link.lengths-a5",
                           "link.split-everywhere", "polls.energy", "station.dd-group-9",
                           "station.dd-group-128", "station.dd-group-255"}},
                // Only requests to another address than 01 notice.
                FaultCase{"address",
                          Fault::address,
                          {"link.address-00", "link.address-ff", "yk.seq.other-address"}},
                // The layout is right; the configured values show the packing in every telemetry
                // reply of a configured group (the events cases poll telemetry for the changed
                // block); group 255 has one value, with nothing in the nibble the packing swaps.
                FaultCase{
                    "packing", Fault::packing,
                    with_events({"polls.telemetry", "station.yc-group-3", "station.yc-group-17"})},
                // Every positive select; refusals echo right.
                FaultCase{"select_echo", Fault::select_echo,
                          with_sequences(
                              with_events({"yk.select-close", "yk.select-open", "yk.select-execute",
                                           "yk.execute-failing-device", "yk.second-select"}))},
                // Values beyond 12 bits: the configured values show them.
                FaultCase{"yc_clamped", Fault::yc_clamped,
                          with_events({"polls.telemetry", "station.yc-group-3",
                                       "station.yc-group-17", "station.yc-group-255"})},
                // The status bytes of both replies: the configured states, and the changed block's
                // fixed states in every case that switches a point.
                FaultCase{"yx_bit_order", Fault::yx_bit_order,
                          with_sequences(with_events({"link.envelope", "link.single-bytes",
                                                      "link.back-to-back", "link.lengths-a3",
                                                      "polls.all-yx", "station.yx-values"}))},
                // Every reply of a configured energy group (the link cases ask for the last).
                FaultCase{"dd_byte_order",
                          Fault::dd_byte_order,
                          {"link.frame-and-head", "link.split-everywhere", "polls.energy",
                           "station.dd-group-9", "station.dd-group-128", "station.dd-group-255"}},
                // The changed block against the states the check caused.
                // Where the changes leave the group otherwise than it was before them.
                FaultCase{"changed_stale",
                          Fault::changed_stale,
                          {"events.changed-group", "events.soe-exact-11", "events.soe-exact-13"}},
                // Only cases that make several changes of one group before a telemetry poll.
                FaultCase{"changed_duplicates",
                          Fault::changed_duplicates,
                          {"events.soe-entry", "events.soe-exact-11", "events.soe-exact-12",
                           "events.soe-exact-13", "events.soe-overflow"}},
                // The SOE entries of the switched point, and every entry names a point that moves.
                FaultCase{"soe_identity", Fault::soe_identity, kEvents},
                FaultCase{"soe_year",
                          Fault::soe_year,
                          {"events.soe-entry", "events.soe-exact-11", "events.soe-exact-12",
                           "events.soe-exact-13", "events.soe-overflow"}},
                // Every case that makes records wait and knows it.
                FaultCase{"soe_flag_never",
                          Fault::soe_flag_never,
                          {"events.soe-exact-11", "events.soe-exact-12", "events.soe-exact-13",
                           "events.soe-overflow"}},
                // A flag of 2 and more wherever two records wait: from the second change of the
                // events cases on, and in every answer after them, as the records they could not
                // take still wait.
                FaultCase{"soe_flag_count", Fault::soe_flag_count,
                          with_sequences(with_events(
                              {"yk.bad-action", "yk.cancel-unselected", "yk.execute-failing-device",
                               "yk.execute-unselected", "yk.second-select", "yk.select-close",
                               "yk.select-execute", "yk.select-open", "yk.unknown-number"}))},
                // The time sync against the master's clock.
                FaultCase{"clock_hour", Fault::clock_hour, {"polls.time-sync"}},
                FaultCase{"clock_century", Fault::clock_century, {"polls.time-sync"}},
                // Select and cancel of wrong lengths must go unanswered.
                FaultCase{
                    "yk_length",
                    Fault::yk_length,
                    {"link.lengths-ab", "link.lengths-ac", "link.wrong-length-ab-5",
                     "link.wrong-length-ab-7", "link.wrong-length-ac-4", "link.wrong-length-ac-6"}},
                // Only a good frame that follows a bad one in the same bytes is lost: a retry would
                // hide it.
                FaultCase{"whole_frame_drop",
                          Fault::whole_frame_drop,
                          {"link.false-sync", "link.half-frame"}},
            }},
        FaultGroup{
            "link",
            {
                // Two frames in one read: only the cases that send a frame and more at once.
                FaultCase{"one_frame_a_read",
                          Fault::one_frame_a_read,
                          {"link.back-to-back", "link.false-sync", "link.frame-and-head"}},
                // Every length above 1020, also one that two sync bytes make.
                FaultCase{"long_length_waits",
                          Fault::long_length_waits,
                          {"link.false-sync", "link.length-1021", "link.length-2000",
                           "link.length-65535"}},
                FaultCase{"short_buffer", Fault::short_buffer, {"link.longest-frame"}},
                // Every code of any length at 5 and 6, and the longest frame, a time measurement.
                FaultCase{
                    "fixed_empty_length",
                    Fault::fixed_empty_length,
                    {"link.lengths-42", "link.lengths-a1", "link.lengths-a4", "link.lengths-a6",
                     "link.lengths-a7", "link.lengths-aa", "link.longest-frame"}},
            }},
        FaultGroup{
            "irregular_station",
            {
                // What a regular station hides. SOE entries of points placed by their application
                // number name no point.
                FaultCase{"soe_place_from_appno", Fault::soe_place_from_appno, kEvents},
                // Telecontrol numbers 7 and up found at their place in the table: every case that
                // operates a device; the refusals stay refusals.
                FaultCase{"yk_number_is_index", Fault::yk_number_is_index,
                          with_sequences(with_events({"yk.execute-failing-device",
                                                      "yk.second-select", "yk.select-close",
                                                      "yk.select-execute", "yk.select-open"}))},
                // Every reply that carries the last group: all teleindication (193), the last
                // energy group the link cases ask for, and the telemetry and energy groups 255.
                FaultCase{"last_group_dropped", Fault::last_group_dropped,
                          with_sequences(with_events(
                              {"link.back-to-back", "link.envelope", "link.frame-and-head",
                               "link.lengths-a3", "link.single-bytes", "link.split-everywhere",
                               "polls.all-yx", "station.dd-group-255", "station.yc-group-255",
                               "station.yx-values"}))},
                // Group 0, which the station lacks, answered with group 3's values, and so on.
                FaultCase{"group_by_index", Fault::group_by_index,
                          with_events({"link.envelope", "link.lengths-a2", "polls.telemetry",
                                       "station.yc-group-3", "station.yc-group-17",
                                       "station.yc-group-255"})},
                FaultCase{"yc_rounded", Fault::yc_rounded,
                          with_events({"polls.telemetry", "station.yc-group-3",
                                       "station.yc-group-17", "station.yc-group-255"})},
                FaultCase{"dd_signed_clamp",
                          Fault::dd_signed_clamp,
                          {"link.frame-and-head", "link.split-everywhere", "polls.energy",
                           "station.dd-group-9", "station.dd-group-128", "station.dd-group-255"}},
                // The set points beside the switched one are missing from the changed block.
                FaultCase{"changed_one_bit", Fault::changed_one_bit, kEvents},
            }},
        FaultGroup{
            "telecontrol_order",
            {
                // The state machine: each fault only in the sequences that take that path, which
                // the single-path cases never do.
                FaultCase{"cancel_keeps_selection",
                          Fault::cancel_keeps_selection,
                          {"yk.seq.cancel-other-number", "yk.seq.cancel-then-execute",
                           "yk.seq.cancel-twice"}},
                // The events cases end with an execute: the cases after them find it standing.
                FaultCase{
                    "execute_keeps_selection",
                    Fault::execute_keeps_selection,
                    {"yk.cancel-unselected", "yk.execute-unselected", "yk.seq.execute-twice"}},
                FaultCase{
                    "refusal_clears",
                    Fault::refusal_clears,
                    {"yk.seq.bad-action-while-active", "yk.seq.unknown-cancel-while-active",
                     "yk.seq.unknown-execute-while-active", "yk.seq.unknown-select-while-active"}},
                FaultCase{"conf_number_of_request",
                          Fault::conf_number_of_request,
                          {"yk.seq.cancel-other-number", "yk.seq.execute-other-number"}},
                FaultCase{"reselect_keeps_action",
                          Fault::reselect_keeps_action,
                          {"yk.seq.reselect-action"}},
                FaultCase{"reconnect_keeps_selection",
                          Fault::reconnect_keeps_selection,
                          {"yk.seq.reconnect-forgets"}},
                FaultCase{"yk_address", Fault::yk_address, {"yk.seq.other-address"}},
            }},
        FaultGroup{
            "soe_and_clock",
            {// The time sync request carries a time days off the clocks.
             FaultCase{"time_sync_echo", Fault::time_sync_echo, {"polls.time-sync"}},
             // Every case that takes its SOE entries a while after the changes.
             FaultCase{"soe_time_late",
                       Fault::soe_time_late,
                       {"events.soe-entry", "events.soe-exact-11", "events.soe-exact-12",
                        "events.soe-exact-13", "events.soe-overflow"}},
             // Only where the check knows how many records wait.
             FaultCase{"soe_flag_stale",
                       Fault::soe_flag_stale,
                       {"events.soe-exact-11", "events.soe-exact-12", "events.soe-exact-13"}},
             FaultCase{"soe_reply_11",
                       Fault::soe_reply_11,
                       {"events.soe-exact-12", "events.soe-exact-13"}},
             FaultCase{"conf_flag_zero",
                       Fault::conf_flag_zero,
                       {"events.soe-exact-11", "events.soe-exact-12", "events.soe-exact-13"}},
             // More than 255 records wait only in the long run (3 s).
             FaultCase{"soe_counter_8bit",
                       Fault::soe_counter_8bit,
                       {"events.soe-hundreds"},
                       {"--slow", "--only", "events.soe-h"}}}},
        // The timers, with --slow (about 25 s): the telecontrol cases only.
        FaultGroup{
            "timers",
            {FaultCase{"none_slow", Fault::none, {}, kSlowYk},
             FaultCase{
                 "resp_from_select", Fault::resp_from_select, {"yk.life-over-execute"}, kSlowYk},
             FaultCase{
                 "resp_one_early", Fault::resp_one_early, {"yk.execute-silent-device"}, kSlowYk},
             // Then the waiting execute, too, ends only by YkRespTimeout.
             FaultCase{"select_never_expires",
                       Fault::select_never_expires,
                       {"yk.life-over-execute", "yk.select-expires"},
                       kSlowYk}}}),
    [](const testing::TestParamInfo<FaultGroup>& i) { return std::string(i.param.name); });

TEST(CheckReports, JunitAndTerminalShowEachCaseAndTheEvidence) {
  FaultyStation station(Fault::address);
  TempFile file("faulty_station.toml", faulty_station_toml());
  TempFile junit("check.xml");
  const RunResult r = check(station, file.path, {"--junit", junit.path, "--only", "link.address"});
  EXPECT_EQ(r.status, 6) << r.err;
  EXPECT_NE(r.out.find("  FAIL  link.address-00"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  PASS  link.address-01"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("answer carries address 01, the request 00"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(">> EB 90 04 00 A1 00 A5 00"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("<< EB 90 05 00 A1 01 00 A7 00"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("3 cases: 1 passed, 2 failed, 0 not applicable"), std::string::npos)
      << r.out;
  std::stringstream xml;
  xml << std::ifstream(junit.path).rdbuf();
  EXPECT_NE(xml.str().find("tests=\"3\" failures=\"2\" skipped=\"0\""), std::string::npos)
      << xml.str();
  EXPECT_NE(xml.str().find("<testcase classname=\"link\" name=\"link.address-ff\""),
            std::string::npos);
  EXPECT_NE(xml.str().find("<failure message=\"answer to address FF: answer carries address 01, "
                           "the request FF\">"),
            std::string::npos)
      << xml.str();
}

// The check station of the examples is the one the check writes, and what it writes is
// refused nowhere: the file is read back with the host's reader before it is reported.
TEST(CheckStationFile, TheExampleIsWhatMakeStationWrites) {
  TempFile made("made-station.toml");
  const RunResult r = run(KZMASTER_PATH, {"check", "--make-station", made.path});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("station written to " + made.path + ": 36 telemetry, 23 teleindication"),
            std::string::npos)
      << r.out;
  std::stringstream example, written;
  example << std::ifstream(CHECK_STATION).rdbuf();
  written << std::ifstream(made.path).rdbuf();
  EXPECT_EQ(written.str(), example.str())
      << "examples/check-station.toml differs: kzmaster check --make-station writes it";
}

// The list needs no line (port 1 has no station) and names for each case what it needs;
// the station file decides the cases and their numbers.
TEST(CheckList, EveryCaseWithWhatItJudgesAndNeedsWithoutALine) {
  const RunResult r = run(KZMASTER_PATH, {"--json", "--tcp", "127.0.0.1:1", "check", "--list",
                                          "--station", CHECK_STATION});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const auto out = json_lines(r.out);
  ASSERT_EQ(out.size(), 1u) << r.out;
  std::map<std::string, json> by_id;
  for (const json& c : out[0]["cases"]) by_id[c["id"].get<std::string>()] = c;
  EXPECT_EQ(by_id.at("link.envelope")["needs"], "nothing");
  EXPECT_EQ(by_id.at("station.yc-group-255")["needs"], "--station");
  EXPECT_EQ(by_id.at("events.soe-hundreds")["needs"], "--allow-control --station --slow");
  EXPECT_NE(by_id.at("yk.seq.execute-other-number")["requests"].get<std::string>().find(
                "A = 7, B = 42, F = 13, U = 255"),
            std::string::npos);
  const RunResult text = run(KZMASTER_PATH, {"check", "--list", "--only", "link.length-"});
  EXPECT_NE(text.out.find("link.length-2000\n    a length field of 2000 is dropped"),
            std::string::npos)
      << text.out;
  EXPECT_NE(text.out.find("\n5 cases\n"), std::string::npos) << text.out;
}

TEST(CheckStationFile, AFileThatCannotBeWrittenIsRefused) {
  const RunResult r =
      run(KZMASTER_PATH, {"check", "--make-station", "/nonexistent-dir/station.toml"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("cannot write /nonexistent-dir/station.toml: No such file or directory"),
            std::string::npos)
      << r.err;
}

TEST(CheckReports, CasesThatChangeTheStationWaitForAllowControl) {
  FaultyStation station(Fault::none);
  const RunResult r = run(KZMASTER_PATH, {"--json", "--tcp", station.address(), "check", "--only",
                                          "yk.", "--quiet", "100"});
  EXPECT_EQ(r.status, 0) << r.err;
  const auto out = json_lines(r.out);
  ASSERT_EQ(out.size(), 1u) << r.out;
  EXPECT_FALSE(out[0]["allow_control"].get<bool>());
  for (const json& k : out[0]["cases"]) {
    EXPECT_EQ(k["verdict"], "not applicable") << k["id"];
    EXPECT_TRUE(k["frames"].empty()) << k["id"];
  }
}

// How the suite ends when it cannot or should not run: nothing is sent when the command
// line makes the run pointless, and a station that does not answer gets one verdict.
RunResult check_fake(const FakeStation& s, std::vector<std::string> extra) {
  std::vector<std::string> args{"--json", "--tcp", s.address(), "--timeout",
                                "200",    "check", "--quiet",   "100"};
  args.insert(args.end(), extra.begin(), extra.end());
  return run(KZMASTER_PATH, args);
}

Bytes empty_reply(const Bytes& request) {
  const std::uint8_t flag[] = {0};
  return make_frame(request[4], request[5], flag);
}

TEST(CheckRun, AFilterThatSelectsNothingIsAUsageError) {
  FakeStation station([](const Bytes& r) { return std::optional(empty_reply(r)); });
  const RunResult r = check_fake(station, {"--only", "nomatch"});
  EXPECT_EQ(r.status, 2) << r.out;
  EXPECT_NE(r.out.find("no case id starts with it"), std::string::npos) << r.out;
  EXPECT_EQ(station.requests(), 0u);
}

TEST(CheckRun, AnUnwritableReportIsRefusedBeforeTheRun) {
  FakeStation station([](const Bytes& r) { return std::optional(empty_reply(r)); });
  const RunResult r = check_fake(station, {"--junit", "/nonexistent-dir/check.xml"});
  EXPECT_EQ(r.status, 2) << r.out;
  EXPECT_NE(r.out.find("cannot write /nonexistent-dir/check.xml: No such file or directory"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(station.requests(), 0u);
}

TEST(CheckRun, AStationThatNeverAnswersGetsOneVerdict) {
  FakeStation station([](const Bytes&) { return std::nullopt; });
  const RunResult r = check_fake(station, {});
  EXPECT_EQ(r.status, 3) << r.out;
  const auto out = json_lines(r.out);
  ASSERT_EQ(out.size(), 1u) << r.out;
  ASSERT_EQ(out[0]["cases"].size(), 1u);
  EXPECT_EQ(out[0]["cases"][0]["id"], "link.answers");
  EXPECT_EQ(out[0]["cases"][0]["verdict"], "fail");
  EXPECT_EQ(out[0]["stopped"], "the station does not answer: no case was run");
  EXPECT_GT(out[0]["counts"]["not_run"], 40);
  EXPECT_EQ(station.requests(), 2u);  // the time measurement and its one retry
}

TEST(CheckRun, AStationThatFallsSilentEndsTheRun) {
  // Empty replies to the first requests (the check's first time measurement and two of
  // link.envelope's polls), then nothing: link.address-00 is the first case without any
  // answer.
  std::atomic<unsigned> asked{0};
  FakeStation station([&asked](const Bytes& r) -> std::optional<Bytes> {
    if (++asked > 3) return std::nullopt;
    return empty_reply(r);
  });
  const RunResult r = check_fake(station, {});
  EXPECT_EQ(r.status, 6) << r.out;
  const auto out = json_lines(r.out);
  ASSERT_EQ(out.size(), 1u) << r.out;
  EXPECT_EQ(out[0]["stopped"], "the station stopped answering after link.address-00") << r.out;
  EXPECT_EQ(out[0]["cases"].size(), 2u);
  EXPECT_GT(out[0]["counts"]["not_run"], 40);
}

}  // namespace
}  // namespace kzm::test
