// SPDX-License-Identifier: MIT
// A spare file descriptor per event loop, for the moment descriptors run out: a master
// that waits to be accepted then cannot be, and would stay in the backlog with the
// listening socket ready, so that the loop tried again at once, for ever. The spare is
// closed to accept that master and close its connection, and then opened again. It is a
// service of the io_context, made on first use (while descriptors are there) and used
// only from the loop's own thread.
#ifndef ZELHOST_SPARE_DESCRIPTOR_H
#define ZELHOST_SPARE_DESCRIPTOR_H

#include <asio/execution_context.hpp>

namespace zelhost {

class SpareDescriptor final : public asio::execution_context::service {
 public:
  using key_type = SpareDescriptor;
  static asio::execution_context::id id;

  explicit SpareDescriptor(asio::execution_context &ctx);
  ~SpareDescriptor() override;

  // Accepts the next connection waiting on the listening socket and closes it at once;
  // false when none waits or there was no spare to do it with.
  bool refuse_one(int listener);

 private:
  void shutdown() override {}
  void take();

  int fd_ = -1;
};

}  // namespace zelhost

#endif  // ZELHOST_SPARE_DESCRIPTOR_H
