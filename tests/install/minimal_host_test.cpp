// SPDX-License-Identifier: MIT
// The minimal host example, built against the installed tree, as a master sees it:
// request bytes on its standard input, reply frames on its standard output, compared
// byte for byte, and a clean exit when the input ends. The plain C host example serves
// the same station and is held to the same exchanges.
//
// Usage: minimal_host_test <minimal_host or c_host executable> <project version> [runner...]
// The runner, the emulator of a cross build and its options, runs the host when given.
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/wait.h>

#include "case_names.h"
#include "station.h"

extern char **environ;

namespace {

using kztest::Bytes;

struct Args {
  std::string host;
  std::string version;
  std::vector<std::string> runner;
};

Args &args() {
  static Args a;
  return a;
}

struct Outcome {
  int status = -1;  // exit status, or -1 when the program did not exit normally
  Bytes out;
};

// Runs the host with `input` as its whole standard input and collects its standard
// output until it exits. Its standard error is the test's.
Outcome run_host(const std::vector<std::string> &argv_strings, const Bytes &input) {
  Outcome r;
  int in[2], out[2];
  if (pipe(in) != 0 || pipe(out) != 0) return r;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&fa, out[1], STDOUT_FILENO);
  for (int fd : {in[0], in[1], out[0], out[1]}) posix_spawn_file_actions_addclose(&fa, fd);
  std::vector<char *> argv;
  for (const auto &a : args().runner) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(const_cast<char *>(args().host.c_str()));
  for (const auto &a : argv_strings) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid;
  int spawned = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  close(in[0]);
  close(out[1]);
  // The inputs are far below a pipe's capacity: written whole before reading.
  if (spawned == 0 && !input.empty()) {
    EXPECT_EQ(write(in[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
  }
  close(in[1]);
  uint8_t buf[4096];
  for (ssize_t n; spawned == 0 && (n = read(out[0], buf, sizeof buf)) > 0;) {
    r.out.insert(r.out.end(), buf, buf + n);
  }
  close(out[0]);
  int status = 0;
  if (spawned == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) {
    r.status = WEXITSTATUS(status);
  }
  return r;
}

std::string zeros(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += " 00";
  return s;
}

// Telemetry group 3 of the example station, address 1: 100.7, -1.2 and 4095.0 at
// positions 0 to 2, nothing at the other 29.
const std::string kTelemetryPoll = "EB 90 05 00 A2 01 03 AB 00";
const std::string kTelemetryReply =
    "EB 90 36 00 A2 01 00 03 64 F0 FF FF 0F 00" + zeros(42) + " 3D 04";
// Time measurement has no reply of its own: the empty reply echoing its code.
const std::string kMeasurePoll = "EB 90 04 00 A1 01 A6 00";
const std::string kEmptyReply = "EB 90 05 00 A1 01 00 A7 00";

struct Exchange {
  std::string name;
  std::string requests;
  std::string replies;
};

class MinimalHost : public ::testing::TestWithParam<Exchange> {};

TEST_P(MinimalHost, AnswersOnStdout) {
  const Exchange &x = GetParam();
  Outcome r = run_host({}, kztest::hex(x.requests));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(kztest::to_hex(r.out), kztest::to_hex(kztest::hex(x.replies)));
}

INSTANTIATE_TEST_SUITE_P(
    Polls, MinimalHost,
    ::testing::Values(
        // The typical poll, answered from the station's database.
        Exchange{"telemetry", kTelemetryPoll, kTelemetryReply},
        Exchange{"empty_reply", kMeasurePoll, kEmptyReply},
        // Noise, then two requests arriving in one read: the driver takes one frame a
        // pass, so the host must keep passing after the input ends to answer the second.
        Exchange{"noise_then_two_requests", "00 11 " + kMeasurePoll + " " + kTelemetryPoll,
                 kEmptyReply + " " + kTelemetryReply},
        // A request cut short by the end of the input is never answered.
        Exchange{"truncated_request", "EB 90 05 00 A2 01", ""}, Exchange{"no_input", "", ""}),
    kztest::CaseName());

TEST(MinimalHostVersion, NamesProjectAndDriver) {
  Outcome r = run_host({"--version"}, {});
  EXPECT_EQ(r.status, 0);
  const std::string program = std::filesystem::path(args().host).filename();
  EXPECT_EQ(std::string(r.out.begin(), r.out.end()),
            program + " " + args().version + " (driver 3.2.6.7)\n");
}

TEST(MinimalHostDriver, MissingDriverFailsAtOnce) {
  Outcome r = run_host({"/nonexistent/libkz_s.so"}, {});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.out.empty());
}

}  // namespace

int main(int argc, char **argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (argc < 3) {
    fprintf(stderr, "usage: %s <minimal_host> <project version> [runner...]\n", argv[0]);
    return 2;
  }
  args() = {argv[1], argv[2], std::vector<std::string>(argv + 3, argv + argc)};
  // A host that quits before reading its input shows as a failed write, not a signal.
  signal(SIGPIPE, SIG_IGN);
  return RUN_ALL_TESTS();
}
