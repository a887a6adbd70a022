// SPDX-License-Identifier: MIT
// One open byte stream (a TCP connection or a serial port): a read loop that hands every
// chunk to LinkEvents::received and a write queue with one write in flight, each buffer
// written in full reported through LinkEvents::written. Owned through
// shared_ptr so that pending handlers keep it alive; after close() no handler reports
// anything, and the end of the stream is reported once through `ended`.
//
// The queue is bounded by the peer: while more than kMaxUnsent bytes wait, nothing more is
// read (a master that polls and never reads its replies gets no more replies to hold), and
// a stream that stays so for the write time-out is ended. When the peer ends its sending
// side, what it sent has been answered by then; the stream ends once those replies are out.
#ifndef ZELHOST_STREAM_IO_H
#define ZELHOST_STREAM_IO_H

#include <array>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include <asio/buffer.hpp>
#include <asio/error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/write.hpp>
#include <fmt/format.h>

#include "link/transport.h"

namespace zelhost {

template <typename Stream>
class StreamIo : public std::enable_shared_from_this<StreamIo<Stream>> {
 public:
  using Ended = std::function<void(const std::string &why)>;

  // Replies that may wait unsent before reading stops: eight of the largest.
  static constexpr size_t kMaxUnsent = 8 * 255;

  StreamIo(Stream stream, LinkEvents &events, Ended ended,
           std::chrono::milliseconds write_timeout = std::chrono::seconds(10))
      : stream_(std::move(stream)),
        events_(events),
        ended_(std::move(ended)),
        write_timeout_(write_timeout),
        stalled_(stream_.get_executor()) {}

  void start() { read(); }
  bool is_open() const { return !closed_; }
  Stream &stream() { return stream_; }

  bool send(const uint8_t *data, size_t n) {
    if (closed_) return false;
    queue_.emplace_back(data, data + n);
    unsent_ += n;
    if (queue_.size() == 1) write();
    return true;
  }

  void close() {
    closed_ = true;
    stalled_.cancel();
    asio::error_code ignored;
    stream_.close(ignored);
  }

 private:
  void read() {
    if (unsent_ > kMaxUnsent) return stall();
    stream_.async_read_some(asio::buffer(buf_),
                            [self = this->shared_from_this()](asio::error_code ec, size_t n) {
                              if (self->closed_) return;
                              if (ec == asio::error::eof) return self->peer_finished();
                              if (ec) return self->end(ec.message());
                              self->events_.received(self->buf_.data(), n);
                              if (!self->closed_) self->read();
                            });
  }

  // Reading waits for the replies to go out; a peer that takes none ends the stream.
  void stall() {
    reading_stalled_ = true;
    stalled_.expires_after(write_timeout_);
    stalled_.async_wait([self = this->shared_from_this(), stall = ++stalls_](asio::error_code ec) {
      if (ec || self->closed_ || !self->reading_stalled_ || stall != self->stalls_) return;
      self->end(fmt::format("{} bytes of replies not read by the peer for {} ms", self->unsent_,
                            self->write_timeout_.count()));
    });
  }

  void peer_finished() {
    peer_finished_ = true;
    if (queue_.empty()) end("closed by the peer");
  }

  void write() {
    asio::async_write(stream_, asio::buffer(queue_.front()),
                      [self = this->shared_from_this()](asio::error_code ec, size_t) {
                        if (self->closed_) return;
                        if (ec) return self->end(ec.message());
                        self->unsent_ -= self->queue_.front().size();
                        self->queue_.pop_front();
                        if (self->events_.written) self->events_.written();
                        if (self->closed_) return;
                        if (self->reading_stalled_ && self->unsent_ <= kMaxUnsent) {
                          self->reading_stalled_ = false;
                          self->stalled_.cancel();
                          self->read();
                        }
                        if (!self->queue_.empty()) return self->write();
                        if (self->peer_finished_) self->end("closed by the peer");
                      });
  }

  void end(const std::string &why) {
    close();
    ended_(why);
  }

  Stream stream_;
  LinkEvents &events_;
  Ended ended_;
  std::chrono::milliseconds write_timeout_;
  asio::steady_timer stalled_;
  std::array<uint8_t, 2048> buf_{};
  std::deque<std::vector<uint8_t>> queue_;
  size_t unsent_ = 0;
  unsigned stalls_ = 0;
  bool reading_stalled_ = false;
  bool peer_finished_ = false;
  bool closed_ = false;
};

}  // namespace zelhost

#endif  // ZELHOST_STREAM_IO_H
