// SPDX-License-Identifier: MIT
#include "link/spare_descriptor.h"

#include <fcntl.h>
#include <unistd.h>

#include <sys/socket.h>

namespace zelhost {

asio::execution_context::id SpareDescriptor::id;

SpareDescriptor::SpareDescriptor(asio::execution_context &ctx) : service(ctx) { take(); }

SpareDescriptor::~SpareDescriptor() {
  if (fd_ >= 0) ::close(fd_);
}

void SpareDescriptor::take() {
  if (fd_ < 0) fd_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}

bool SpareDescriptor::refuse_one(int listener) {
  take();  // lost when another thread took the number while it was free
  if (fd_ < 0) return false;
  ::close(fd_);
  fd_ = -1;
  int conn = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (conn >= 0) ::close(conn);
  take();
  return conn >= 0;
}

}  // namespace zelhost
