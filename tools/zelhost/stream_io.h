// SPDX-License-Identifier: MIT
// One open byte stream (a TCP connection or a serial port): a read loop that hands every
// chunk to LinkEvents::received and a write queue with one write in flight. Owned through
// shared_ptr so that pending handlers keep it alive; after close() no handler reports
// anything, and the end of the stream is reported once through `ended`.
#ifndef ZELHOST_STREAM_IO_H
#define ZELHOST_STREAM_IO_H

#include <array>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include <asio/buffer.hpp>
#include <asio/error.hpp>
#include <asio/write.hpp>

#include "transport.h"

namespace zelhost {

template <typename Stream>
class StreamIo : public std::enable_shared_from_this<StreamIo<Stream>> {
 public:
  using Ended = std::function<void(const std::string &why)>;

  StreamIo(Stream stream, LinkEvents &events, Ended ended)
      : stream_(std::move(stream)), events_(events), ended_(std::move(ended)) {}

  void start() { read(); }
  bool is_open() const { return !closed_; }
  Stream &stream() { return stream_; }

  void send(const uint8_t *data, size_t n) {
    if (closed_) return;
    queue_.emplace_back(data, data + n);
    if (queue_.size() == 1) write();
  }

  void close() {
    closed_ = true;
    asio::error_code ignored;
    stream_.close(ignored);
  }

 private:
  void read() {
    stream_.async_read_some(
        asio::buffer(buf_), [self = this->shared_from_this()](asio::error_code ec, size_t n) {
          if (self->closed_) return;
          if (ec) return self->end(ec == asio::error::eof ? "closed by the peer" : ec.message());
          self->events_.received(self->buf_.data(), n);
          if (!self->closed_) self->read();
        });
  }

  void write() {
    asio::async_write(stream_, asio::buffer(queue_.front()),
                      [self = this->shared_from_this()](asio::error_code ec, size_t) {
                        if (self->closed_) return;
                        if (ec) return self->end(ec.message());
                        self->queue_.pop_front();
                        if (!self->queue_.empty()) self->write();
                      });
  }

  void end(const std::string &why) {
    close();
    ended_(why);
  }

  Stream stream_;
  LinkEvents &events_;
  Ended ended_;
  std::array<uint8_t, 2048> buf_{};
  std::deque<std::vector<uint8_t>> queue_;
  bool closed_ = false;
};

}  // namespace zelhost

#endif  // ZELHOST_STREAM_IO_H
