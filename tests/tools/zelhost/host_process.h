// SPDX-License-Identifier: MIT
// zelhost run as a child process for end-to-end tests: standard output and error go to
// a pipe that the test reads with bounded waits. The destructor ends a child that is
// still running (by its pid) and reaps it, so no test leaves a process behind.
#ifndef ZELHOST_TEST_HOST_PROCESS_H
#define ZELHOST_TEST_HOST_PROCESS_H

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

namespace zhtest {

class HostProcess {
 public:
  // Standard output and error together in output(); with `own_stdout`, standard output
  // goes to a pipe of its own instead, read through stdout_fd().
  explicit HostProcess(const std::vector<std::string> &args, bool own_stdout = false);
  ~HostProcess();
  HostProcess(const HostProcess &) = delete;
  HostProcess &operator=(const HostProcess &) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  // The reading end of standard output's own pipe (-1 without one); the test may close it.
  int &stdout_fd() { return stdout_fd_; }
  // Waits until the output holds `needle` after `from` (an offset into output()); the
  // offset just past it, or npos on time-out or end of output.
  size_t wait_for(std::string_view needle, size_t from = 0, int timeout_ms = 10000);
  // The ports of the "listening on 127.0.0.1:<port>" lines, in order; waits for `n`.
  std::vector<int> ports(size_t n, int timeout_ms = 10000);
  // Sends the signal and waits for the exit: the exit code, 128 + N when signal N ended
  // it, or -1 when it did not end in time. Every time-out here is stretched for slow
  // builds (test_support/timeouts.h).
  int stop(int sig, int timeout_ms = 10000);
  const std::string &output() const { return out_; }

 private:
  bool read_some(int timeout_ms);
  pid_t pid_ = -1;
  int fd_ = -1;
  int stdout_fd_ = -1;
  bool eof_ = false;
  std::string out_;
};

// An empty folder of the running test's own, named after it; gone with the object.
class TestDir {
 public:
  explicit TestDir(const std::string &prefix);
  ~TestDir();
  TestDir(const TestDir &) = delete;
  TestDir &operator=(const TestDir &) = delete;
  const std::filesystem::path &path() const { return path_; }
  std::string operator/(const std::string &name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

}  // namespace zhtest

#endif  // ZELHOST_TEST_HOST_PROCESS_H
