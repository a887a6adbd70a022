// SPDX-License-Identifier: MIT
// `kzmaster load` against stations played by the test: every reply judged, what is lost
// and what is malformed counted apart, the exit status of the worst, and its targets from
// a file of zelhost's lines or from a station file.
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>

#include <arpa/inet.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <nlohmann/json.hpp>
#include <sys/socket.h>

#include "codec/frame.h"
#include "support/fake_station.h"
#include "support/json_lines.h"
#include "support/process.h"
#include "test_support/loopback.h"

namespace kzm::test {
namespace {

// A telemetry reply to the request's group: flag 0, 48 zero bytes of values.
Bytes telemetry_reply(const Bytes& request) {
  Bytes data{0, request[6]};
  data.resize(50, 0);
  return make_frame(0xA2, request[5], data);
}

struct Row {
  const char* what;
  FakeStation::Answer answer;
  int status;
  bool some_lost, some_malformed;
};

void PrintTo(const Row& r, std::ostream* os) { *os << r.what; }

class Judged : public ::testing::TestWithParam<Row> {};

TEST_P(Judged, EveryReplyCountsAsGoodLostOrMalformed) {
  const Row& row = GetParam();
  FakeStation station(row.answer);
  const RunResult r = run(KZMASTER_PATH, {"--json", "--tcp", station.address(), "--timeout", "200",
                                          "load", "--rate", "20", "--duration", "1"});
  EXPECT_EQ(r.status, row.status) << r.out << r.err;
  const auto out = json_lines(r.out);
  ASSERT_EQ(out.size(), 1u) << r.out;
  const nlohmann::json& j = out[0];
  EXPECT_EQ(j["sent"], j["good"].get<int>() + j["lost"].get<int>() + j["malformed"].get<int>());
  // About 20 in the second; each lost reply holds its line for the 200 ms time-out.
  EXPECT_GE(j["sent"].get<int>(), row.some_lost ? 5 : 15);
  EXPECT_EQ(j["lost"].get<int>() > 0, row.some_lost) << j.dump();
  EXPECT_EQ(j["malformed"].get<int>() > 0, row.some_malformed) << j.dump();
  if (row.status == 0) {
    EXPECT_GT(j["latency_ms"]["max"].get<double>(), 0);
  }
}

int counter = 0;

INSTANTIATE_TEST_SUITE_P(
    Load, Judged,
    ::testing::Values(
        Row{"every reply good", [](const Bytes& q) { return telemetry_reply(q); }, 0, false, false},
        Row{"every third unanswered",
            [](const Bytes& q) -> std::optional<Bytes> {
              if (++counter % 3 == 0) return std::nullopt;
              return telemetry_reply(q);
            },
            3, true, false},
        Row{"a checksum one too high",
            [](const Bytes& q) {
              Bytes b = telemetry_reply(q);
              ++b[b.size() - 2];
              return b;
            },
            4, false, true},
        Row{"the reply of another code",
            [](const Bytes& q) { return make_frame(0xA5, q[5], Bytes(66, 0)); }, 4, false, true}),
    [](const auto& param) { return std::to_string(param.index); });

TEST(Load, ConnectsToTheLinesOfATargetsFileAndTheChannelsOfAStationFile) {
  FakeStation a([](const Bytes& q) { return telemetry_reply(q); });
  FakeStation b([](const Bytes& q) { return telemetry_reply(q); });
  const auto dir = std::filesystem::path(::testing::TempDir());
  const std::string targets = (dir / "load-targets.txt").string();
  std::ofstream(targets) << "listening on " << a.address() << "\n# a comment\n"
                         << b.address() << "\n";
  const std::string port_b = b.address().substr(b.address().rfind(':') + 1);
  const std::string station = (dir / "load-station.toml").string();
  std::ofstream(station)
      << "[[outstation]]\ncount = 1\n[outstation.task]\nname = \"t\"\nhandle = 1\n"
      << "[[outstation.channel]]\nnumber = 1\ndevice = 1\n"
      << "transport = \"tcp-server\"\nport = " << port_b << "\n";
  for (const std::vector<std::string>& where :
       {std::vector<std::string>{"--targets", targets}, {"--station", station}}) {
    std::vector<std::string> args{"--json", "load", "--rate", "10", "--duration", "0.5"};
    args.insert(args.end(), where.begin(), where.end());
    const RunResult r = run(KZMASTER_PATH, args);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    const auto out = json_lines(r.out);
    ASSERT_EQ(out.size(), 1u) << r.out;
    EXPECT_EQ(out[0]["connections"], where[0] == "--targets" ? 2 : 1);
    EXPECT_EQ(out[0]["lost"], 0);
  }
  EXPECT_GT(a.requests(), 0u);
}

TEST(Load, AStationThatIsNotThereEndsTheRunAtOnce) {
  FakeStation silent([](const Bytes&) { return std::nullopt; });
  // A port held bound but not listening refuses every connection, and no other test can
  // take it meanwhile (as one may take the port after the station's, or a port let go).
  int held_port = 0;
  const int held = kztest::bind_loopback(held_port);
  ASSERT_GE(held, 0);
  const std::string closed = "127.0.0.1:" + std::to_string(held_port);
  const std::string targets =
      (std::filesystem::path(::testing::TempDir()) / "load-one-gone.txt").string();
  std::ofstream(targets) << silent.address() << "\n" << closed << "\n";
  const RunResult r = run(KZMASTER_PATH, {"load", "--targets", targets, "--duration", "30"}, {},
                          std::chrono::seconds(20));
  const RunResult j =
      run(KZMASTER_PATH, {"--json", "load", "--targets", targets, "--duration", "30"}, {},
          std::chrono::seconds(20));
  std::filesystem::remove(targets);
  ::close(held);
  EXPECT_EQ(r.status, 5) << r.out << r.err;
  EXPECT_NE(r.out.find("1 of 2 failed, the first: " + closed + ": Connection refused"),
            std::string::npos)
      << r.out;
  // The header says what was asked and where; no sample, no latency.
  const auto port_of = [](const std::string& a) { return std::stoi(a.substr(a.rfind(':') + 1)); };
  // minmax of a list holds values; of two arguments it would hold references to them.
  const auto [low, high] = std::minmax({port_of(silent.address()), port_of(closed)});
  EXPECT_NE(r.out.find(fmt::format("kzmaster load: 2 connections to 127.0.0.1, ports {} to {}, 1 "
                                   "poll/s each, 30 s, 1 load thread\n",
                                   low, high)),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("latency ms   p50 n/a  p99 n/a  p99.9 n/a  max n/a"), std::string::npos)
      << r.out;
  const auto out = json_lines(j.out);
  ASSERT_EQ(out.size(), 1u) << j.out;
  EXPECT_EQ(out[0]["connect_error"], closed + ": Connection refused") << j.out;
  EXPECT_TRUE(out[0]["latency_ms"]["p50"].is_null()) << j.out;
  EXPECT_TRUE(out[0]["latency_ms"]["max"].is_null()) << j.out;
  EXPECT_EQ(out[0]["duration_asked_s"], 30.0);
}

// As fast as answered offers no rate: there is no figure to give for it.
TEST(Load, AtRateZeroNoRateIsOffered) {
  FakeStation station([](const Bytes& q) { return telemetry_reply(q); });
  const RunResult r = run(KZMASTER_PATH, {"--json", "--tcp", station.address(), "load", "--rate",
                                          "0", "--duration", "0.3"});
  EXPECT_EQ(r.status, 0) << r.err;
  const auto out = json_lines(r.out);
  ASSERT_EQ(out.size(), 1u) << r.out;
  EXPECT_TRUE(out[0]["offered_per_s"].is_null()) << r.out;
  EXPECT_GT(out[0]["polls_per_s"].get<double>(), 0) << r.out;
  EXPECT_FALSE(out[0].contains("connect_error")) << r.out;
}

// A terminal on stderr sees the run go on, on one line rewritten in place and blanked at
// the end; a pipe gets nothing of it.
TEST(Load, ShowsItsProgressOnATerminalOnly) {
  FakeStation station([](const Bytes& q) { return telemetry_reply(q); });
  const std::vector<std::string> args{"--tcp", station.address(), "load", "--rate",
                                      "20",    "--duration",      "1"};
  Terminal on_stderr;
  on_stderr.out = false;
  on_stderr.err = true;
  const RunResult shown = run_on_terminal(KZMASTER_PATH, args, on_stderr);
  EXPECT_EQ(shown.status, 0) << shown.err;
  EXPECT_NE(shown.out.find("kzmaster load: 1 connection"), std::string::npos) << shown.out;
  EXPECT_TRUE(shown.err.starts_with("\rload: ")) << shown.err;
  EXPECT_NE(shown.err.find(" of 1 s, "), std::string::npos) << shown.err;
  EXPECT_NE(shown.err.find(" polls answered, "), std::string::npos) << shown.err;
  EXPECT_EQ(shown.err.find('\n'), std::string::npos) << "one line, rewritten";
  // The last thing written blanks the line and leaves the cursor at its start.
  const auto blank = shown.err.rfind('\r', shown.err.size() - 2);
  ASSERT_NE(blank, std::string::npos);
  EXPECT_TRUE(shown.err.ends_with("\r")) << shown.err;
  EXPECT_EQ(shown.err.find_first_not_of(' ', blank + 1), shown.err.size() - 1) << shown.err;

  const RunResult piped = run(KZMASTER_PATH, args);
  EXPECT_EQ(piped.status, 0);
  EXPECT_EQ(piped.err, "");
}

}  // namespace
}  // namespace kzm::test
