// SPDX-License-Identifier: MIT
// tcp-server: listens on the configured address; one master at a time. A second master
// is accepted and closed at once, with a log line, while the first stays connected; so is
// a master whose address the channel's allow list does not hold, before any of its bytes
// is read.
//
// When the process has no descriptor left (EMFILE, or ENFILE for the whole system), the
// master that waits is accepted with the spare descriptor and closed at once, and the
// next accept waits a little, longer each time up to half a second, rather than coming
// back at once to the same ready socket: the loop does not spin, and as soon as a
// descriptor is free again the next master is served. The shortage is logged once when
// it starts and once when it ends, with the masters refused meanwhile.
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>
#include <fmt/format.h>

#include "common/backoff.h"
#include "link/endpoint_text.h"
#include "link/spare_descriptor.h"
#include "link/stream_io.h"
#include "link/transport.h"
#include "station/allow_list.h"

namespace zelhost {

namespace {

using asio::ip::tcp;

std::string peer_of(const tcp::socket &s) {
  asio::error_code ec;
  tcp::endpoint ep = s.remote_endpoint(ec);
  return ec ? std::string("?") : endpoint_text(ep.address(), ep.port());
}

// The pauses between accepts while descriptors are short.
constexpr int kShortPauseMinMs = 20;
constexpr int kShortPauseMaxMs = 500;

bool out_of_descriptors(const asio::error_code &ec) {
  return ec == asio::error::no_descriptors ||
         ec == std::make_error_code(std::errc::too_many_files_open_in_system);
}

bool peer_allowed(const tcp::socket &s, const std::vector<Network> &allow) {
  asio::error_code ec;
  tcp::endpoint ep = s.remote_endpoint(ec);
  return !ec && (allow.empty() || allowed(allow, ep.address()));
}

class TcpServer final : public Link {
 public:
  TcpServer(asio::io_context &io, const Transport &t, LinkEvents ev)
      : t_(t),
        ev_(std::move(ev)),
        acceptor_(io),
        pause_(io),
        pauses_(kShortPauseMinMs, kShortPauseMaxMs),
        spare_(asio::use_service<SpareDescriptor>(io)) {}

  bool start(std::string &error) override {
    asio::error_code ec;
    tcp::endpoint ep(asio::ip::make_address(t_.address, ec), static_cast<uint16_t>(t_.port));
    // Port 0 is any free port. With SO_REUSEADDR the kernel may give two listeners the
    // same one, and the second then fails to listen: another is tried.
    int attempts = t_.port == 0 ? kFreePortAttempts : 1;
    for (int i = 0; !ec && i < attempts; ++i) {
      ec = listen_on(ep);
      if (!ec) break;
      if (i + 1 < attempts) ec.clear();
    }
    if (ec) {
      error = fmt::format("cannot listen on {}:{}: {}", t_.address, t_.port, ec.message());
      return false;
    }
    tcp::endpoint local = acceptor_.local_endpoint(ec);
    ev_.listening(endpoint_text(local.address(), local.port()));
    if (t_.allow.empty() && !local.address().is_loopback())
      ev_.note(spdlog::level::warn,
               fmt::format("listening on {} without an allow list: any host that reaches this "
                           "machine can operate telecontrol",
                           endpoint_text(local.address(), local.port())));
    accept();
    return true;
  }

  bool send(const uint8_t *data, size_t n) override { return conn_ && conn_->send(data, n); }

  void drop(const std::string &) override { end_connection(); }

  void stop() override {
    stopped_ = true;
    pause_.cancel();
    asio::error_code ignored;
    acceptor_.close(ignored);
    end_connection();
  }

  bool drops_on_silence() const override { return true; }
  static constexpr int kFreePortAttempts = 16;
  bool new_master_each_open() const override { return true; }

 private:
  asio::error_code listen_on(const tcp::endpoint &ep) {
    asio::error_code ec;
    if (acceptor_.is_open()) acceptor_.close(ec);
    acceptor_.open(ep.protocol(), ec);
    if (!ec) acceptor_.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) acceptor_.bind(ep, ec);
    if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
    return ec;
  }

  void accept() {
    acceptor_.async_accept([this](asio::error_code ec, tcp::socket socket) {
      if (stopped_) return;
      if (out_of_descriptors(ec)) return short_of_descriptors(ec);
      if (short_since_) shortage_over();
      if (ec) {
        ev_.note(spdlog::level::warn, "accept failed: " + ec.message());
      } else if (!peer_allowed(socket, t_.allow)) {
        ev_.note(spdlog::level::warn,
                 fmt::format("refused a master from {}: not in the channel's allow list",
                             peer_of(socket)));
        asio::error_code ignored;
        socket.close(ignored);
      } else if (conn_ && conn_->is_open()) {
        ev_.note(spdlog::level::warn,
                 fmt::format("refused a second master from {}: the channel has one already",
                             peer_of(socket)));
        asio::error_code ignored;
        socket.close(ignored);
      } else {
        std::string peer = peer_of(socket);
        conn_ = std::make_shared<StreamIo<tcp::socket>>(
            std::move(socket), ev_,
            [this](const std::string &why) {
              conn_.reset();
              ev_.closed(why);
            },
            std::chrono::milliseconds(t_.write_timeout_ms));
        conn_->start();
        ev_.opened(peer);
      }
      accept();
    });
  }

  // Refuses the master that waits, with the spare, and accepts again after a pause.
  void short_of_descriptors(const asio::error_code &ec) {
    if (!short_since_) {
      short_since_ = std::chrono::steady_clock::now();
      refused_ = 0;
      ev_.note(spdlog::level::err,
               fmt::format("out of file descriptors ({}): masters are refused until some are "
                           "free; raise the limit (ulimit -Hn, LimitNOFILE=)",
                           ec.message()));
    }
    asio::error_code ignored;
    acceptor_.native_non_blocking(true, ignored);
    if (spare_.refuse_one(acceptor_.native_handle())) ++refused_;
    pause_.expires_after(pauses_.next());
    pause_.async_wait([this](asio::error_code wait) {
      if (!wait && !stopped_) accept();
    });
  }

  void shortage_over() {
    auto lasted = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - *short_since_);
    ev_.note(spdlog::level::warn,
             fmt::format("file descriptors free again after {:.1f} s: {} master(s) refused "
                         "meanwhile",
                         static_cast<double>(lasted.count()) / 1000, refused_));
    short_since_.reset();
    pauses_.reset();
  }

  void end_connection() {
    if (conn_) conn_->close();
    conn_.reset();
  }

  Transport t_;
  LinkEvents ev_;
  tcp::acceptor acceptor_;
  std::shared_ptr<StreamIo<tcp::socket>> conn_;
  asio::steady_timer pause_;  // before the next accept while descriptors are short
  Backoff pauses_;
  SpareDescriptor &spare_;
  std::optional<std::chrono::steady_clock::time_point> short_since_;
  uint64_t refused_ = 0;  // masters refused while short
  bool stopped_ = false;
};

}  // namespace

std::unique_ptr<Link> make_tcp_server(asio::io_context &io, const Transport &t, LinkEvents ev) {
  return std::make_unique<TcpServer>(io, t, std::move(ev));
}

}  // namespace zelhost
