// SPDX-License-Identifier: MIT
#include "output/output_file.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fmt/format.h>

namespace zelhost {

// Bytes take one of two ways: before the file opens they wait in pending_, afterwards they collect
// in gathered_ until flush() hands them to the descriptor. open() joins the two by sending the
// kept bytes through write(). After a failed write ended_ stays set and later bytes are dropped.
// Nothing here locks, so calls on one object must not overlap.
OutputFile::OutputFile() : path_{"standard output", {}}, fd_(STDOUT_FILENO), opened_(true) {}

OutputFile::OutputFile(OutputPath path) : path_(std::move(path)) {}

OutputFile::~OutputFile() {
  flush();
  if (owned_) ::close(fd_);
}

bool OutputFile::open(bool follow_symlinks, std::string &error) {
  if (opened_ || path_.path.empty()) return true;
  fd_ = open_output(path_, follow_symlinks, error);
  if (fd_ < 0) return false;
  owned_ = opened_ = true;
  // opened_ is set by now, so write() below gathers the kept bytes instead of putting them back
  // into pending_.
  std::string kept = std::move(pending_);
  pending_.clear();
  if (pending_lost_ > 0)
    kept += fmt::format("({} bytes written before the file opened were not kept)\n", pending_lost_);
  write(kept);
  flush();
  return true;
}

void OutputFile::write(std::string_view bytes) {
  if (ended_ || bytes.empty()) return;
  if (!opened_) {
    if (path_.path.empty()) return;
    // A piece is kept whole or counted as lost whole; a shorter one after it may still fit.
    if (pending_.size() + bytes.size() <= kMaxPending)
      pending_.append(bytes);
    else
      pending_lost_ += bytes.size();
    return;
  }
  gathered_.append(bytes);
  if (gathered_.size() >= kMaxGathered) flush();
}

void OutputFile::flush() {
  std::string_view bytes = gathered_;
  while (!bytes.empty() && !ended_) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const char *why = n < 0 ? std::strerror(errno) : "nothing written";
      std::fprintf(stderr, "zelhost: %s%s%s: write failed: %s; nothing more is written there\n",
                   path_.option.c_str(), path_.path.empty() ? "" : " ", path_.path.c_str(), why);
      ended_ = true;
      break;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  gathered_.clear();
}

void OutputFile::line(std::string_view text) {
  std::string l;
  l.reserve(text.size() + 1);
  l.append(text);
  l.push_back('\n');
  write(l);
}

}  // namespace zelhost
