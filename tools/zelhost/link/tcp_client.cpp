// SPDX-License-Identifier: MIT
// tcp-client: connects to the master at the configured address and port, and after a
// failed attempt or a lost connection tries again, waiting from reconnect_min_ms
// doubling up to reconnect_max_ms. The wait starts again from reconnect_min_ms only after
// a connection that stayed up for a while: a master that accepts and closes at once gets
// the doubling waits, not a storm of connections.
#include <optional>

#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>
#include <fmt/format.h>

#include "common/backoff.h"
#include "link/endpoint_text.h"
#include "link/stream_io.h"
#include "link/transport.h"

namespace zelhost {

namespace {

using asio::ip::tcp;

// A connection that lasted this long was a working one.
constexpr std::chrono::seconds kStableConnection(10);

class TcpClient final : public Link {
 public:
  TcpClient(asio::io_context &io, const Transport &t, LinkEvents ev)
      : io_(io),
        ev_(std::move(ev)),
        timer_(io),
        backoff_(t.reconnect_min_ms, t.reconnect_max_ms),
        target_(asio::ip::make_address(t.address), static_cast<uint16_t>(t.port)),
        write_timeout_(t.write_timeout_ms) {}

  bool start(std::string &) override {
    connect();
    return true;
  }

  bool send(const uint8_t *data, size_t n) override { return conn_ && conn_->send(data, n); }

  void drop(const std::string &) override {
    end_connection();
    retry();
  }

  bool new_master_each_open() const override { return true; }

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
                 fmt::format("connecting to {} failed: {}", target_text(), ec.message()));
        return retry();
      }
      connected_at_ = std::chrono::steady_clock::now();
      conn_ = std::make_shared<StreamIo<tcp::socket>>(
          std::move(*socket_), ev_,
          [this](const std::string &why) {
            conn_.reset();
            ev_.closed(why);
            retry();
          },
          write_timeout_);
      socket_.reset();
      conn_->start();
      ev_.opened(target_text());
    });
  }

  std::string target_text() const { return endpoint_text(target_.address(), target_.port()); }

  void retry() {
    if (stopped_) return;
    if (connected_at_ && std::chrono::steady_clock::now() - *connected_at_ >= kStableConnection)
      backoff_.reset();
    connected_at_.reset();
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
  std::chrono::milliseconds write_timeout_;
  std::optional<std::chrono::steady_clock::time_point> connected_at_;  // of the open connection
  std::unique_ptr<tcp::socket> socket_;
  std::shared_ptr<StreamIo<tcp::socket>> conn_;
  bool stopped_ = false;
};

}  // namespace

std::unique_ptr<Link> make_tcp_client(asio::io_context &io, const Transport &t, LinkEvents ev) {
  return std::make_unique<TcpClient>(io, t, std::move(ev));
}

}  // namespace zelhost
