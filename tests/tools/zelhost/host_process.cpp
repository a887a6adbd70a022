// SPDX-License-Identifier: MIT
#include "host_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include <gtest/gtest.h>
#include <sys/wait.h>

#include "test_support/timeouts.h"

// Starts a child with posix_spawn, gathers what it prints in one growing buffer, and follows its
// progress by searching that buffer. read_some is the one place that reads the pipe; wait_for,
// ports and stop call it and so share out_ and eof_. Output therefore arrives only while one of
// them runs. End of file on the pipe stands for the child's exit, and stop reaps the child only
// after seeing it.
extern char **environ;

namespace zhtest {

namespace {

int ms_left(std::chrono::steady_clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  // Clamped at zero because poll takes a negative time-out as a wait without end.
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

}  // namespace

HostProcess::HostProcess(const std::vector<std::string> &args, bool own_stdout) {
  int p[2], o[2] = {-1, -1};
  // Close-on-exec keeps the pipe's own descriptors out of the child; the copies that dup2 makes on
  // 1 and 2 lack the flag and stay open.
  if (pipe2(p, O_CLOEXEC) != 0 || (own_stdout && pipe2(o, O_CLOEXEC) != 0)) return;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, own_stdout ? o[1] : p[1], 1);
  posix_spawn_file_actions_adddup2(&fa, p[1], 2);
  std::vector<char *> argv;
  for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  if (posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&fa);
  ::close(p[1]);
  fd_ = p[0];
  if (own_stdout) {
    ::close(o[1]);
    stdout_fd_ = o[0];
  }
}

HostProcess::~HostProcess() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (fd_ >= 0) ::close(fd_);
  if (stdout_fd_ >= 0) ::close(stdout_fd_);
}

bool HostProcess::read_some(int timeout_ms) {
  pollfd p{fd_, POLLIN, 0};
  if (eof_ || fd_ < 0 || ::poll(&p, 1, timeout_ms) <= 0) return false;
  char buf[4096];
  ssize_t n = ::read(fd_, buf, sizeof buf);
  if (n <= 0) {
    eof_ = true;
    return false;
  }
  out_.append(buf, static_cast<size_t>(n));
  return true;
}

size_t HostProcess::wait_for(std::string_view needle, size_t from, int timeout_ms) {
  auto deadline =
      std::chrono::steady_clock::now() + kztest::scaled(std::chrono::milliseconds(timeout_ms));
  for (;;) {
    size_t at = out_.find(needle, from);
    if (at != std::string::npos) return at + needle.size();
    if (!read_some(ms_left(deadline))) return std::string::npos;
  }
}

std::vector<int> HostProcess::ports(size_t n, int timeout_ms) {
  std::vector<int> out;
  size_t at = 0;
  const std::string_view prefix = "listening on 127.0.0.1:";
  while (out.size() < n) {
    at = wait_for(prefix, at, timeout_ms);
    // The newline must be there before the number is parsed: "50" may arrive first and "212"
    // later.
    if (at == std::string::npos || wait_for("\n", at, timeout_ms) == std::string::npos) break;
    size_t line = at - prefix.size();
    // Only the line of its own counts, not the log line that says the same.
    if (line == 0 || out_[line - 1] == '\n') out.push_back(std::atoi(out_.c_str() + at));
  }
  return out;
}

int HostProcess::stop(int sig, int timeout_ms) {
  if (pid_ <= 0) return -1;
  ::kill(pid_, sig);
  // The child's end of the pipe closes when it exits.
  auto deadline =
      std::chrono::steady_clock::now() + kztest::scaled(std::chrono::milliseconds(timeout_ms));
  while (!eof_ && ms_left(deadline) > 0) read_some(ms_left(deadline));
  if (!eof_) return -1;
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TestDir::TestDir(const std::string &prefix)
    : path_(std::filesystem::path(::testing::TempDir()) /
            (prefix + "-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name())) {
  std::filesystem::remove_all(path_);
  std::filesystem::create_directories(path_);
}

TestDir::~TestDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace zhtest
