// SPDX-License-Identifier: MIT
#include "station/regular_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>
#include <sys/stat.h>

namespace zelhost {

namespace {

// Reads a whole file into a string once its open descriptor has proved to be a regular file. The
// type comes from the descriptor, not the path, so what was checked is what is read. After a
// successful open, failures only clear a flag, which ends the loop and leads to the one close.
std::string kind_of(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

}  // namespace

bool read_regular_file(const std::string &path, std::size_t limit, std::string &text,
                       std::string &error) {
  // Non-blocking, so that opening a FIFO without a writer returns at once.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    error = fmt::format("{}: cannot open: {}", path, std::strerror(errno));
    return false;
  }
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0;
  if (!ok) {
    error = fmt::format("{}: cannot open: {}", path, std::strerror(errno));
  } else if (!S_ISREG(st.st_mode)) {
    error = fmt::format("{}: is {}; expected a regular file", path, kind_of(st.st_mode));
    ok = false;
  }
  text.clear();
  char buf[65536];
  while (ok) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    // A signal came before any data did; nothing was consumed, so the read is simply repeated.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = fmt::format("{}: cannot read: {}", path, std::strerror(errno));
      ok = false;
    } else if (n == 0) {
      break;
    } else if (text.size() + static_cast<std::size_t>(n) > limit) {
      // Tested before the append, so the text never grows past the limit; exactly `limit` bytes
      // still pass. On this failure the blocks read earlier stay in `text`.
      error = fmt::format("{}: larger than {} bytes; expected a station file of at most that", path,
                          limit);
      ok = false;
    } else {
      text.append(buf, static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  return ok;
}

}  // namespace zelhost
