// SPDX-License-Identifier: MIT
// kzmaster check against outstations played by the test, each right but for one fault:
// exactly the cases that see the fault fail. The reports (JUnit, the terminal summary)
// are read back from one of those runs.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "faulty_station.h"
#include "json_lines.h"
#include "process.h"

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
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class CheckFaults : public testing::TestWithParam<FaultCase> {};

TEST_P(CheckFaults, ExactlyTheCasesThatSeeTheFaultFail) {
  const FaultCase& c = GetParam();
  FaultyStation station(c.fault);
  TempFile file("faulty_station.toml", faulty_station_toml());
  const RunResult r = check(station, file.path, {}, true);
  EXPECT_EQ(r.status, c.fails.empty() ? 0 : 6) << r.err;
  const auto out = json_lines(r.out);
  ASSERT_EQ(out.size(), 1u) << r.out;
  EXPECT_EQ(failed_ids(out[0]), c.fails) << r.out;
  // Only the cases that wait out a timer are left out.
  for (const json& k : out[0]["cases"]) {
    if (k["verdict"] == "not applicable") {
      EXPECT_EQ(k["notes"][0], "waits out a telecontrol timer: needs --slow") << k["id"];
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    , CheckFaults,
    testing::Values(
        // A right station passes every case.
        FaultCase{"none", Fault::none, {}},
        // Every case that polls all teleindication.
        FaultCase{"checksum",
                  Fault::checksum,
                  {"link.envelope", "link.single-bytes", "link.back-to-back", "polls.all-yx",
                   "station.yx-values"}},
        // Every case that polls energy.
        FaultCase{"length", Fault::length, {"link.envelope", "polls.energy", "station.dd-group-0"}},
        // Only requests to another address than 01 notice.
        FaultCase{"address", Fault::address, {"link.address-00", "link.address-ff"}},
        // The layout is right; only the configured values show the packing.
        FaultCase{"packing", Fault::packing, {"station.yc-group-0"}},
        // Every positive select; refusals echo right.
        FaultCase{"select_echo",
                  Fault::select_echo,
                  {"yk.select-close", "yk.select-open", "yk.select-execute",
                   "yk.execute-failing-device", "yk.second-select"}}),
    [](const testing::TestParamInfo<FaultCase>& i) { return std::string(i.param.name); });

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

}  // namespace
}  // namespace kzm::test
