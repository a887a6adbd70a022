// SPDX-License-Identifier: MIT
// The whole check against the reference host, with telecontrol allowed: serving the example
// station every case passes but the long ones (its YkLifeCycle of 60 s keeps --slow out of
// the suite); serving the check station (kzmaster check --make-station's), whose values
// hold still and whose timers are short, every case passes, with --slow too.
// The reference host's clock keeps UTC.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/json_lines.h"
#include "support/process.h"

namespace kzm::test {
namespace {

nlohmann::json check_against_zelhost(const std::string& station, std::vector<std::string> extra) {
  Server host(ZELHOST_PATH, {station, "--port", "0", "--no-monitor"});
  const std::string port = host.wait_for_line("listening on 127.0.0.1:");
  EXPECT_FALSE(port.empty()) << host.output();
  std::vector<std::string> args{"--json",          "--tcp",           "127.0.0.1:" + port,
                                "check",           "--station",       station,
                                "--allow-control", "--station-clock", "utc"};
  args.insert(args.end(), extra.begin(), extra.end());
  const RunResult r = run(KZMASTER_PATH, args, {}, std::chrono::seconds(240));
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  const auto out = json_lines(r.out);
  if (out.size() != 1) {
    ADD_FAILURE() << r.out;
    return {};
  }
  EXPECT_EQ(out[0]["counts"]["fail"], 0) << r.out;
  EXPECT_GT(out[0]["counts"]["pass"], 0);
  return out[0];
}

// Every case passes but those that need --slow.
void expect_passed_but_long_ones(const nlohmann::json& report) {
  for (const nlohmann::json& c : report["cases"]) {
    if (c["verdict"] != "pass") {
      EXPECT_EQ(c["notes"][0],
                "takes long (a telecontrol timer, hundreds of changes): needs --slow")
          << c.dump(1);
    }
  }
}

TEST(CheckExampleStation, EveryCasePasses) {
  expect_passed_but_long_ones(check_against_zelhost(EXAMPLE_STATION, {}));
}

TEST(CheckStation, EveryCasePassesButTheLongOnes) {
  expect_passed_but_long_ones(check_against_zelhost(CHECK_STATION, {}));
}

TEST(CheckStation, EveryCasePassesTheTimersToo) {
  const auto report = check_against_zelhost(CHECK_STATION, {"--slow"});
  for (const nlohmann::json& c : report["cases"]) EXPECT_EQ(c["verdict"], "pass") << c.dump(1);
}

}  // namespace
}  // namespace kzm::test
