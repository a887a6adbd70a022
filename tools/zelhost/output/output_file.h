// SPDX-License-Identifier: MIT
// One place that output goes: standard output, or a file named on the command line.
//
// A file is opened only once start-up has succeeded (output_open.h); what is written before
// that is kept, up to a bound, and written first. Once open, what is written is gathered
// and goes out in one write at flush() (or when it reaches 64 KiB), so that a batch of
// lines costs one system call. A write that fails (a reader that closed its pipe, a full
// disk) ends this output alone, with one line on standard error: the host and its other
// outputs go on.
#ifndef ZELHOST_OUTPUT_FILE_H
#define ZELHOST_OUTPUT_FILE_H

#include <cstddef>
#include <string>
#include <string_view>

#include "output/output_open.h"

namespace zelhost {

class OutputFile {
 public:
  // Standard output, written from the start.
  OutputFile();
  // The file of an option; nothing when the path is empty.
  explicit OutputFile(OutputPath path);
  ~OutputFile();  // flushes
  OutputFile(const OutputFile &) = delete;
  OutputFile &operator=(const OutputFile &) = delete;

  const OutputPath &path() const { return path_; }
  bool wanted() const { return fd_ >= 0 || !path_.path.empty(); }
  // Opens the file and writes what was kept for it.
  bool open(bool follow_symlinks, std::string &error);
  void write(std::string_view bytes);
  void line(std::string_view text);
  // Writes what was gathered.
  void flush();

 private:
  static constexpr std::size_t kMaxPending = 1 << 20;
  static constexpr std::size_t kMaxGathered = 1 << 16;

  OutputPath path_;
  int fd_ = -1;
  bool owned_ = false;
  bool opened_ = false;
  bool ended_ = false;
  std::string pending_;           // before the file opened
  std::size_t pending_lost_ = 0;  // bytes beyond kMaxPending
  std::string gathered_;          // since the last flush
};

}  // namespace zelhost

#endif  // ZELHOST_OUTPUT_FILE_H
