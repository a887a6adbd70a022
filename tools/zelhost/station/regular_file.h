// SPDX-License-Identifier: MIT
// Reading a file that zelhost is given by name (the station file): only a regular file, and
// only up to a size, so that a directory, a device that never ends or a FIFO that no one
// writes gives a clear error instead of a wait or an allocation without end.
#ifndef ZELHOST_REGULAR_FILE_H
#define ZELHOST_REGULAR_FILE_H

#include <cstddef>
#include <string>

namespace zelhost {

// The whole file into `text`; false with `error` ("<path>: <why>") for anything that is not
// a regular file of at most `limit` bytes, or that cannot be read.
bool read_regular_file(const std::string &path, std::size_t limit, std::string &text,
                       std::string &error);

}  // namespace zelhost

#endif  // ZELHOST_REGULAR_FILE_H
