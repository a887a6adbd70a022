// SPDX-License-Identifier: MIT
// The whole check against the reference host, with telecontrol allowed: serving the example
// station every case passes but those that wait out a timer; serving the check station,
// whose values hold still and whose timers are short, every case passes, the timers too.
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

TEST(CheckExampleStation, EveryCasePasses) {
  const auto report = check_against_zelhost(EXAMPLE_STATION, {});
  for (const nlohmann::json& c : report["cases"]) {
    if (c["verdict"] != "pass") {
      EXPECT_EQ(c["notes"][0],
                "takes long (a telecontrol timer, hundreds of changes): needs --slow")
          << c.dump(1);
    }
  }
}

TEST(CheckStation, EveryCasePassesTheTimersToo) {
  const auto report = check_against_zelhost(CHECK_STATION, {"--slow"});
  for (const nlohmann::json& c : report["cases"]) EXPECT_EQ(c["verdict"], "pass") << c.dump(1);
}

}  // namespace
}  // namespace kzm::test
