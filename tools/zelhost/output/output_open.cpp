// SPDX-License-Identifier: MIT
#include "output/output_open.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>

#include <fmt/format.h>
#include <sys/stat.h>

namespace zelhost {

namespace {

// What makes two paths the same file: the file itself when it is a regular one, else the
// path it would be created at. Pipes and devices may be shared.
struct Identity {
  bool regular = false;
  dev_t dev = 0;
  ino_t ino = 0;
  std::string path;
  bool same(const Identity &o) const {
    if (regular != o.regular) return false;
    return regular ? dev == o.dev && ino == o.ino : path == o.path;
  }
};

std::optional<Identity> identity_of(const std::string &path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) return std::nullopt;
    return Identity{true, st.st_dev, st.st_ino, {}};
  }
  std::error_code ec;
  return Identity{false, 0, 0, std::filesystem::weakly_canonical(path, ec).string()};
}

std::string link_refused(const OutputPath &o) {
  return fmt::format(
      "{} {}: a symbolic link to a file; refused (--follow-symlinks writes through it)", o.option,
      o.path);
}

// A symbolic link that leads to a file, or to nothing (a file would be created there).
bool links_to_a_file(const std::string &path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return false;
  return ::stat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode);
}

}  // namespace

bool check_output_paths(const std::vector<OutputPath> &outputs,
                        const std::vector<std::string> &keep, bool follow_symlinks,
                        std::string &error) {
  std::vector<std::pair<std::string, Identity>> taken;
  for (const std::string &k : keep)
    if (auto id = identity_of(k)) taken.emplace_back(k, *id);
  const size_t kept = taken.size();
  for (const OutputPath &o : outputs) {
    if (o.path.empty()) continue;
    if (!follow_symlinks && links_to_a_file(o.path)) {
      error = link_refused(o);
      return false;
    }
    const auto id = identity_of(o.path);
    if (!id) continue;
    for (size_t i = 0; i < taken.size(); ++i) {
      if (!id->same(taken[i].second)) continue;
      error = fmt::format("{} {}: the same file as {}; refused", o.option, o.path,
                          i < kept ? taken[i].first : "the output " + taken[i].first);
      return false;
    }
    taken.emplace_back(fmt::format("{} {}", o.option, o.path), *id);
  }
  return true;
}

namespace {

// open_output's rules, with `create` the flags for a regular file.
int open_with(const OutputPath &output, bool follow_symlinks, int create, std::string &error) {
  const char *path = output.path.c_str();
  const int flags = O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  int fd = ::open(path, flags | create | (follow_symlinks ? 0 : O_NOFOLLOW), 0666);
  if (fd < 0 && errno == ELOOP && !follow_symlinks) {
    // A symbolic link: written only where it leads to no file to create or truncate.
    fd = ::open(path, flags);
    struct stat st {};
    if (fd >= 0 && (::fstat(fd, &st) != 0 || S_ISREG(st.st_mode))) {
      ::close(fd);
      fd = -1;
    }
    if (fd < 0) {
      error = link_refused(output);
      return -1;
    }
  }
  if (fd < 0) {
    error = errno == ENXIO
                ? fmt::format("{} {}: a FIFO that no process reads", output.option, output.path)
                : fmt::format("{} {}: cannot open for writing: {}", output.option, output.path,
                              std::strerror(errno));
    return -1;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

}  // namespace

int open_output(const OutputPath &output, bool follow_symlinks, std::string &error) {
  return open_with(output, follow_symlinks, O_CREAT | O_TRUNC, error);
}

bool output_would_open(const OutputPath &output, bool follow_symlinks, std::string &error) {
  if (output.path.empty()) return true;
  struct stat st {};
  const bool existed = ::lstat(output.path.c_str(), &st) == 0;
  int fd = open_with(output, follow_symlinks, O_CREAT, error);
  if (fd < 0) return false;
  ::close(fd);
  if (!existed) ::unlink(output.path.c_str());
  return true;
}

}  // namespace zelhost
