// SPDX-License-Identifier: MIT
// One place that output goes: standard output, or a file named on the command line.
//
// A file is opened only once start-up has succeeded (output_open.h); what is written before
// that is kept, up to a bound, and written first. A write that fails (a reader that closed
// its pipe, a full disk) ends this output alone, with one line on standard error: the host
// and its other outputs go on.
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
  ~OutputFile();
  OutputFile(const OutputFile &) = delete;
  OutputFile &operator=(const OutputFile &) = delete;

  const OutputPath &path() const { return path_; }
  bool wanted() const { return fd_ >= 0 || !path_.path.empty(); }
  bool open(bool follow_symlinks, std::string &error);
  void write(std::string_view bytes);
  void line(std::string_view text);

 private:
  static constexpr std::size_t kMaxPending = 1 << 20;

  OutputPath path_;
  int fd_ = -1;
  bool owned_ = false;
  bool opened_ = false;
  bool ended_ = false;
  std::string pending_;
  std::size_t pending_lost_ = 0;  // bytes beyond kMaxPending
};

}  // namespace zelhost

#endif  // ZELHOST_OUTPUT_FILE_H
