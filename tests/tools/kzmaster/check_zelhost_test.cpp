// SPDX-License-Identifier: MIT
// The whole check against the reference host serving the example station, with its station
// file and telecontrol allowed: every case passes but those that wait out a timer.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "json_lines.h"
#include "process.h"

namespace kzm::test {
namespace {

TEST(CheckExampleStation, EveryCasePasses) {
  Server host(ZELHOST_PATH, {"--port", "0", "--no-monitor"});
  const std::string port = host.wait_for_line("listening on 127.0.0.1:");
  ASSERT_FALSE(port.empty()) << host.output();
  const RunResult r = run(KZMASTER_PATH,
                          {"--json", "--tcp", "127.0.0.1:" + port, "check", "--station",
                           EXAMPLE_STATION, "--allow-control"},
                          {}, std::chrono::seconds(240));
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  const auto out = json_lines(r.out);
  ASSERT_EQ(out.size(), 1u) << r.out;
  EXPECT_EQ(out[0]["counts"]["fail"], 0) << r.out;
  EXPECT_GT(out[0]["counts"]["pass"], 0);
  for (const nlohmann::json& c : out[0]["cases"]) {
    if (c["verdict"] != "pass") {
      EXPECT_EQ(c["notes"][0], "waits out a telecontrol timer: needs --slow") << c.dump(1);
    }
  }
}

}  // namespace
}  // namespace kzm::test
