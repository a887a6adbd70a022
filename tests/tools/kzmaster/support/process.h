// SPDX-License-Identifier: MIT
// Child processes for the end-to-end tests: a program run to its end with its output
// captured, and a server kept running for a test and stopped by its pid.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/types.h>

namespace kzm::test {

struct RunResult {
  int status = -1;  // exit status, or -1 when the program was stopped at the time limit
  std::string out;
  std::string err;
};

// Runs the program with the arguments and the given stdin; a program still running after
// `limit` is killed (by its pid) and reported with status -1.
RunResult run(const std::string& program, const std::vector<std::string>& args,
              const std::string& input = {}, std::chrono::seconds limit = std::chrono::seconds(60));

// Where run_on_terminal puts the program: stdout, stderr or both on a pseudo-terminal of
// the size given, the rest on pipes, stdin on /dev/null.
struct Terminal {
  unsigned short columns = 80;
  unsigned short lines = 24;
  bool out = true;   // stdout on the terminal
  bool err = false;  // stderr on the terminal (with `out` too, its text lands in out)
  std::vector<std::string> environment;  // "NAME=VALUE" set, "NAME" unset for the program
};

// As run(), with a terminal: what the program wrote to it comes back byte for byte (the
// terminal is raw), in out or err as it was written to stdout or stderr.
RunResult run_on_terminal(const std::string& program, const std::vector<std::string>& args,
                          const Terminal& terminal,
                          std::chrono::seconds limit = std::chrono::seconds(60));

// A server started for one test; the destructor sends SIGTERM and reaps it. Its stdout and
// stderr are read all along, so that it never blocks on a full pipe.
class Server {
 public:
  Server(const std::string& program, const std::vector<std::string>& args);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Waits until a line of its output starts with `prefix` (at most `limit`); the rest of
  // that line, empty when none came.
  std::string wait_for_line(const std::string& prefix,
                            std::chrono::seconds limit = std::chrono::seconds(20));
  // Waits until its output holds `text` (at most `limit`); false when it did not come.
  bool wait_for_text(const std::string& text,
                     std::chrono::seconds limit = std::chrono::seconds(20));
  // Everything it wrote so far.
  std::string output();
  bool running() const { return pid_ > 0; }
  // Sends SIGTERM, waits for the end (killing it at the limit); its exit status.
  int stop();

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::mutex mutex_;
  std::condition_variable grown_;
  bool closed_ = false;
  std::string text_;
  std::thread reader_;
};

}  // namespace kzm::test
