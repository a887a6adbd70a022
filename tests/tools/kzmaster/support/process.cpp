// SPDX-License-Identifier: MIT
#include "support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <termios.h>
#include <unistd.h>

#include <array>

#include <sys/wait.h>

#include "test_support/timeouts.h"

// Starts child programs with posix_spawn, collects what they write through pipes or a
// pseudo-terminal, and turns their end into an exit status. The two run functions share one path:
// open the descriptors, spawn, close the child's ends, drain both outputs, then reap under the
// same deadline. Server instead leaves its pipe to a reader thread, which appends to a text
// guarded by a mutex and wakes the callers waiting on it. Its stop has to come before the join,
// because the reader ends only once the pipe has no writer left.
extern char** environ;

namespace kzm::test {
namespace {

using Clock = std::chrono::steady_clock;

// dup2 clears close-on-exec on the copies, so callers can open everything with O_CLOEXEC: the
// child keeps 0, 1 and 2 while the originals close at exec. A failed spawn gives -1.
pid_t spawn(const std::string& program, const std::vector<std::string>& args, int in, int out,
            int err, char** env = environ) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in, 0);
  posix_spawn_file_actions_adddup2(&actions, out, 1);
  posix_spawn_file_actions_adddup2(&actions, err, 2);
  pid_t pid = -1;
  if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), env) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// Reads what is there on the descriptors until both close or the deadline passes.
void drain(int out, int err, std::string& out_text, std::string& err_text,
           Clock::time_point deadline) {
  std::array<pollfd, 2> fds{{{out, POLLIN, 0}, {err, POLLIN, 0}}};
  std::string* texts[] = {&out_text, &err_text};
  while ((fds[0].fd >= 0 || fds[1].fd >= 0) && Clock::now() < deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // The milliseconds are rounded down, so one is added: with 0.4 ms left, poll would get 0 and
    // the loop would spin until the deadline.
    if (::poll(fds.data(), fds.size(), static_cast<int>(left.count()) + 1) <= 0) continue;
    for (std::size_t i = 0; i < fds.size(); ++i) {
      // A hangup can come without POLLIN, so whatever event is set leads to a read. An end or an
      // error sets the descriptor to -1, which poll then ignores.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[4096];
      const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n <= 0)
        fds[i].fd = -1;
      else
        texts[i]->append(buf, static_cast<std::size_t>(n));
    }
  }
}

// A child ended by a signal gives -1, as does one still there at the deadline, which is killed and
// then waited for, so that no zombie stays.
int reap(pid_t pid, Clock::time_point deadline) {
  int status = 0;
  while (Clock::now() < deadline) {
    if (::waitpid(pid, &status, WNOHANG) == pid)
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    ::usleep(10000);
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
  return -1;
}

// This process's environment with the changes: "NAME=VALUE" sets, "NAME" unsets.
std::vector<std::string> environment_with(const std::vector<std::string>& changes) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  for (const std::string& change : changes) {
    // "TERM=xterm" removes the old entry and adds the new one; "TERM" has no '=', so the whole
    // text is the name and the entry is only removed. Matching with the '=' keeps TERMINFO when
    // TERM changes.
    const std::string name = change.substr(0, change.find('='));
    std::erase_if(env, [&](const std::string& e) { return e.starts_with(name + "="); });
    if (change.find('=') != std::string::npos) env.push_back(change);
  }
  return env;
}

}  // namespace

RunResult run_on_terminal(const std::string& program, const std::vector<std::string>& args,
                          const Terminal& t, std::chrono::seconds limit) {
  winsize size{};
  size.ws_col = t.columns;
  size.ws_row = t.lines;
  int master = -1, slave = -1, out[2], err[2];
  if (::openpty(&master, &slave, nullptr, nullptr, &size) != 0) return {};
  // Raw mode has to be set before the spawn, or the terminal would turn a newline written early
  // into a carriage return and a newline.
  termios raw{};
  ::tcgetattr(slave, &raw);
  ::cfmakeraw(&raw);
  ::tcsetattr(slave, TCSANOW, &raw);
  ::fcntl(master, F_SETFD, FD_CLOEXEC);
  ::fcntl(slave, F_SETFD, FD_CLOEXEC);
  const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (null < 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return {};
  std::vector<std::string> env = environment_with(t.environment);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  const pid_t pid =
      spawn(program, args, null, t.out ? slave : out[1], t.err ? slave : err[1], envp.data());
  // While the parent held a write end, the pipe would never report its end and drain would run to
  // the deadline.
  for (const int fd : {slave, out[1], err[1], null}) ::close(fd);
  RunResult r;
  if (pid > 0) {
    const auto deadline = Clock::now() + limit;
    // The terminal's master end reads like a pipe and fails (EIO) once the program is gone.
    drain(t.out ? master : out[0], t.err && !t.out ? master : err[0], r.out, r.err, deadline);
    r.status = reap(pid, deadline);
  }
  for (const int fd : {master, out[0], err[0]}) ::close(fd);
  return r;
}

RunResult run(const std::string& program, const std::vector<std::string>& args,
              const std::string& input, std::chrono::seconds limit) {
  int in[2], out[2], err[2];
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
    return {};
  const pid_t pid = spawn(program, args, in[0], out[1], err[1]);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  RunResult r;
  if (pid > 0) {
    // Test inputs are small: they fit the pipe, so writing first cannot block.
    if (!input.empty() && ::write(in[1], input.data(), input.size()) < 0) r.err = "stdin";
    ::close(in[1]);
    const auto deadline = Clock::now() + kztest::scaled(limit);
    drain(out[0], err[0], r.out, r.err, deadline);
    r.status = reap(pid, deadline);
  } else {
    ::close(in[1]);
  }
  ::close(out[0]);
  ::close(err[0]);
  return r;
}

Server::Server(const std::string& program, const std::vector<std::string>& args) {
  int out[2];
  const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (null < 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
  // If the spawn fails, no writer is left once out[1] is closed: the reader sees the end at once
  // and sets closed_, so waiting callers return early.
  pid_ = spawn(program, args, null, out[1], out[1]);
  ::close(out[1]);
  ::close(null);
  out_ = out[0];
  // Ends when the server's end of the pipe closes, that is when the server has ended.
  reader_ = std::thread([this] {
    char buf[4096];
    for (ssize_t n; (n = ::read(out_, buf, sizeof buf)) > 0;) {
      const std::lock_guard lock(mutex_);
      text_.append(buf, static_cast<std::size_t>(n));
      grown_.notify_all();
    }
    const std::lock_guard lock(mutex_);
    closed_ = true;
    grown_.notify_all();
  });
}

Server::~Server() {
  stop();
  if (reader_.joinable()) reader_.join();
  // The reader uses out_ until it is joined, so the descriptor must stay open until here.
  if (out_ >= 0) ::close(out_);
}

std::string Server::output() {
  const std::lock_guard lock(mutex_);
  return text_;
}

std::string Server::wait_for_line(const std::string& prefix, std::chrono::seconds limit) {
  const auto deadline = Clock::now() + kztest::scaled(limit);
  std::unique_lock lock(mutex_);
  // A line counts only once its newline is in; an unfinished one is looked at again from the same
  // place. With the prefix "port ", the line "port 5020" gives "5020".
  for (std::size_t at = 0;;) {
    const auto nl = text_.find('\n', at);
    if (nl != std::string::npos) {
      if (text_.compare(at, prefix.size(), prefix) == 0)
        return text_.substr(at + prefix.size(), nl - at - prefix.size());
      at = nl + 1;
      continue;
    }
    // Tested only after all finished lines were looked at, so the last lines of a server that has
    // ended are still found.
    if (closed_ || grown_.wait_until(lock, deadline) == std::cv_status::timeout) return {};
  }
}

bool Server::wait_for_text(const std::string& text, std::chrono::seconds limit) {
  std::unique_lock lock(mutex_);
  // The wait also ends when the output closes, so the text is searched once more to tell a match
  // from that end.
  return grown_.wait_until(lock, Clock::now() + kztest::scaled(limit), [&] {
    return closed_ || text_.find(text) != std::string::npos;
  }) && text_.find(text) != std::string::npos;
}

int Server::stop() {
  if (pid_ <= 0) return -1;
  ::kill(pid_, SIGTERM);
  const int status = reap(pid_, Clock::now() + kztest::scaled(std::chrono::seconds(10)));
  // Forgetting the pid makes a second stop, such as the destructor's, return -1 instead of
  // signalling a number the system may have given away.
  pid_ = -1;
  return status;
}

}  // namespace kzm::test
