// SPDX-License-Identifier: MIT
// The few places where zelhost talks to the operating system directly: where its own
// executable lies (the example station and the driver are found relative to it) and
// loading a driver library with dlopen. Sockets, serial ports, timers and signals go
// through Asio.
#ifndef ZELHOST_OS_GLUE_H
#define ZELHOST_OS_GLUE_H

#include <memory>
#include <string>

#include <zel/zel_protocol.h>

namespace zelhost {

// The folder of the running executable, or empty when it cannot be found.
std::string executable_dir();

// The first of the paths, relative to the executable's folder, that names a file, with
// its ".." taken out; empty when none does.
std::string find_beside_executable(std::initializer_list<const char *> relative);

// A driver library and its four entry points. Kept loaded until destroyed, which must
// come after every instance of it is freed.
class DriverLibrary {
 public:
  // Null with `error` set when the library cannot be loaded or lacks an entry point.
  static std::unique_ptr<DriverLibrary> open(const std::string &path, std::string &error);
  ~DriverLibrary();
  DriverLibrary(const DriverLibrary &) = delete;
  DriverLibrary &operator=(const DriverLibrary &) = delete;

  const std::string &path() const { return path_; }
  zel_protocol_create_fn create = nullptr;
  zel_protocol_loop_fn loop = nullptr;
  zel_protocol_reset_fn reset = nullptr;
  zel_protocol_free_fn free = nullptr;

 private:
  DriverLibrary() = default;
  void *handle_ = nullptr;
  std::string path_;
};

}  // namespace zelhost

#endif  // ZELHOST_OS_GLUE_H
