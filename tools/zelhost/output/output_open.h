// SPDX-License-Identifier: MIT
// Opening the files that zelhost writes (log, monitor, raw texts, line capture) so that an
// output path can do no harm: it may not be the station file, a driver or another output,
// and a symbolic link is not followed to a file that would be created or truncated
// (unless asked for). A link to a pipe, a terminal or a device is written as it is: nothing
// is created or truncated there. Nothing blocks: a FIFO that no process reads is an error.
#ifndef ZELHOST_OUTPUT_OPEN_H
#define ZELHOST_OUTPUT_OPEN_H

#include <string>
#include <utility>
#include <vector>

namespace zelhost {

struct OutputPath {
  std::string option;  // for messages: "--monitor-file"
  std::string path;
};

// False with `error` when an output names the same file as one of `keep` (a file there,
// or one to be made there) or as an output before it, or is a symbolic link that
// open_output would refuse. Run before anything starts; open_output checks the links
// again when it opens.
bool check_output_paths(const std::vector<OutputPath> &outputs,
                        const std::vector<std::string> &keep, bool follow_symlinks,
                        std::string &error);

// A descriptor open for writing, or -1 with `error`.
int open_output(const OutputPath &output, bool follow_symlinks, std::string &error);

// Whether open_output would open it, with its message when not; a file that was not there
// is made and removed again, one that was is neither truncated nor written.
bool output_would_open(const OutputPath &output, bool follow_symlinks, std::string &error);

}  // namespace zelhost

#endif  // ZELHOST_OUTPUT_OPEN_H
