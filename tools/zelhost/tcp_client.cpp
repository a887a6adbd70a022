// SPDX-License-Identifier: MIT
// tcp-client: connects to the master at the configured address and port, and after a
// failed attempt or a lost connection tries again, waiting from reconnect_min_ms
// doubling up to reconnect_max_ms.
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>
#include <fmt/format.h>

#include "stream_io.h"
#include "transport.h"

namespace zelhost {

namespace {

using asio::ip::tcp;

class TcpClient final : public Link {
 public:
  TcpClient(asio::io_context &io, const Transport &t, LinkEvents ev)
      : io_(io),
        ev_(std::move(ev)),
        timer_(io),
        backoff_(t.reconnect_min_ms, t.reconnect_max_ms),
        target_(asio::ip::make_address(t.address), static_cast<uint16_t>(t.port)) {}

  bool start(std::string &) override {
    connect();
    return true;
  }

  void send(const uint8_t *data, size_t n) override {
    if (conn_) conn_->send(data, n);
  }

  void drop(const std::string &) override {
    end_connection();
    retry();
  }

  void stop() override {
    stopped_ = true;
    timer_.cancel();
    if (socket_) {
      asio::error_code ignored;
      socket_->close(ignored);
    }
    end_connection();
  }

  bool drops_on_silence() const override { return true; }

 private:
  void connect() {
    socket_ = std::make_unique<tcp::socket>(io_);
    socket_->async_connect(target_, [this](asio::error_code ec) {
      if (stopped_) return;
      if (ec) {
        ev_.note(spdlog::level::debug,
                 fmt::format("connecting to {}:{} failed: {}", target_.address().to_string(),
                             target_.port(), ec.message()));
        return retry();
      }
      backoff_.reset();
      conn_ = std::make_shared<StreamIo<tcp::socket>>(std::move(*socket_), ev_,
                                                      [this](const std::string &why) {
                                                        conn_.reset();
                                                        ev_.closed(why);
                                                        retry();
                                                      });
      socket_.reset();
      conn_->start();
      ev_.opened(fmt::format("{}:{}", target_.address().to_string(), target_.port()));
    });
  }

  void retry() {
    if (stopped_) return;
    timer_.expires_after(backoff_.next());
    timer_.async_wait([this](asio::error_code ec) {
      if (!ec && !stopped_) connect();
    });
  }

  void end_connection() {
    if (conn_) conn_->close();
    conn_.reset();
  }

  asio::io_context &io_;
  LinkEvents ev_;
  asio::steady_timer timer_;
  Backoff backoff_;
  tcp::endpoint target_;
  std::unique_ptr<tcp::socket> socket_;
  std::shared_ptr<StreamIo<tcp::socket>> conn_;
  bool stopped_ = false;
};

}  // namespace

std::unique_ptr<Link> make_tcp_client(asio::io_context &io, const Transport &t, LinkEvents ev) {
  return std::make_unique<TcpClient>(io, t, std::move(ev));
}

}  // namespace zelhost
