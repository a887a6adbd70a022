// SPDX-License-Identifier: MIT
#include "serve/os_glue.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <filesystem>

#include <sys/stat.h>

namespace zelhost {

std::string executable_dir() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  std::string path(buf, static_cast<size_t>(n));
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::string find_beside_executable(std::initializer_list<const char *> relative) {
  std::string dir = executable_dir();
  if (dir.empty()) return {};
  for (const char *r : relative) {
    std::string path = dir + "/" + r;
    struct stat st {};
    // The folder is the executable's real one, free of links: its ".." is its parent, and
    // "bin/../driver" can be shown as the folder it is.
    if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
      return std::filesystem::path(path).lexically_normal().string();
  }
  return {};
}

namespace {

template <typename Fn>
bool bind(void *handle, const char *name, Fn &fn, std::string &error) {
  fn = reinterpret_cast<Fn>(dlsym(handle, name));
  if (!fn) error = std::string("the library has no entry point ") + name;
  return fn != nullptr;
}

}  // namespace

std::unique_ptr<DriverLibrary> DriverLibrary::open(const std::string &path, std::string &error) {
  std::unique_ptr<DriverLibrary> lib(new DriverLibrary);
  lib->path_ = path;
  // RTLD_LOCAL: two drivers may export the same names; each keeps its own.
  lib->handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!lib->handle_) {
    const char *why = dlerror();
    error = why ? why : "dlopen failed";
    return nullptr;
  }
  if (!bind(lib->handle_, "zel_protocol_create", lib->create, error) ||
      !bind(lib->handle_, "zel_protocol_loop", lib->loop, error) ||
      !bind(lib->handle_, "zel_protocol_reset", lib->reset, error) ||
      !bind(lib->handle_, "zel_protocol_free", lib->free, error))
    return nullptr;
  return lib;
}

DriverLibrary::~DriverLibrary() {
  if (handle_) dlclose(handle_);
}

}  // namespace zelhost
