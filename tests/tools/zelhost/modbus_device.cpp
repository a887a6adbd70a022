// SPDX-License-Identifier: MIT
#include "modbus_device.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <vector>

#include <sys/wait.h>

// Runs a Python script as a child and talks to it in lines over two pipes: commands go to its
// standard input, answers come from its standard output. The constructor blocks for a first line
// and keeps the text after its first space in where_, which port() reads as a number. After that,
// command writes one line and read_line fetches the next one, so answers are matched to commands
// by order alone.
extern char **environ;

namespace zhtest {

namespace {

constexpr const char *kPython = "/usr/bin/python3";

// Waits up to `ms` for the child to end; false when it is still running.
bool reaped_within(pid_t pid, int ms) {
  // Polls every 10 ms, so 3000 allows about three seconds. True means the child is already reaped
  // and must not be waited for again.
  for (int waited = 0; waited <= ms; waited += 10) {
    if (::waitpid(pid, nullptr, WNOHANG) == pid) return true;
    ::usleep(10000);
  }
  return false;
}

}  // namespace

std::string pymodbus_missing() {
  std::string cmd = std::string(kPython) +
                    " -c 'import pymodbus.server.async_io, serial_asyncio' >/dev/null 2>&1";
  if (std::system(cmd.c_str()) == 0) return "";
  return "Debian's python3-pymodbus and python3-serial-asyncio are not installed";
}

ModbusDevice::ModbusDevice(const std::string &kind) {
  int in[2], out[2];
  if (::pipe2(in, O_CLOEXEC) != 0) return;
  if (::pipe2(out, O_CLOEXEC) != 0) {
    ::close(in[0]);
    ::close(in[1]);
    return;
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // Only the copies on 0 and 1 survive the exec. The child thus holds no writing end of its own
  // input, and closing to_ gives it end of file.
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  std::vector<std::string> args = {kPython, MODBUS_SERVER_SCRIPT, kind};
  std::vector<char *> argv;
  // These pointers lead into args, which must stay unchanged until the spawn returns.
  for (std::string &a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  if (posix_spawn(&pid_, kPython, &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&fa);
  ::close(in[0]);
  ::close(out[1]);
  to_ = in[1];
  from_ = out[0];
  std::string first = read_line(15000);
  size_t space = first.find(' ');
  if (space != std::string::npos) where_ = first.substr(space + 1);
}

ModbusDevice::~ModbusDevice() {
  if (to_ >= 0) ::close(to_);  // the end of its input ends the server
  if (pid_ > 0 && !reaped_within(pid_, 3000)) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (from_ >= 0) ::close(from_);
}

int ModbusDevice::port() const { return std::atoi(where_.c_str()); }

std::string ModbusDevice::read_line(int timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    // The buffer is searched before polling, since one read may bring several lines: "a\nb\n"
    // returns "a" now and leaves "b\n" for the next call.
    size_t nl = buffered_.find('\n');
    if (nl != std::string::npos) {
      std::string line = buffered_.substr(0, nl);
      buffered_.erase(0, nl + 1);
      return line;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd p{from_, POLLIN, 0};
    // The time left is worked out anew on each pass, so output in small pieces cannot stretch the
    // total wait.
    if (from_ < 0 || left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0)
      return "no answer";
    char buf[512];
    ssize_t n = ::read(from_, buf, sizeof buf);
    if (n <= 0) return "no answer";
    buffered_.append(buf, static_cast<size_t>(n));
  }
}

std::string ModbusDevice::command(const std::string &line, int timeout_ms) {
  std::string text = line + "\n";
  // A partial write counts as a failure, and no answer is then awaited.
  if (to_ < 0 || ::write(to_, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
    return "no answer";
  return read_line(timeout_ms);
}

}  // namespace zhtest
