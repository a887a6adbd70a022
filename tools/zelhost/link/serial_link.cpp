// SPDX-License-Identifier: MIT
// serial: a serial port in raw mode with the configured baud rate, data bits, parity
// and stop bits, no flow control. The port must open at start; when it fails later
// (a device unplugged, the other end of a pty gone) it is opened again with back-off.
// Silence does not close it: the driver is only reset.
#include <asio/serial_port.hpp>
#include <asio/steady_timer.hpp>
#include <fmt/format.h>

#include "common/backoff.h"
#include "link/stream_io.h"
#include "link/transport.h"

namespace zelhost {

namespace {

using asio::serial_port;

class SerialLink final : public Link {
 public:
  SerialLink(asio::io_context &io, const Transport &t, LinkEvents ev)
      : io_(io), t_(t), ev_(std::move(ev)), timer_(io), backoff_(500, 10000) {}

  bool start(std::string &error) override {
    asio::error_code ec = open();
    if (ec) error = fmt::format("cannot open {}: {}", t_.device, ec.message());
    return !ec;
  }

  bool send(const uint8_t *data, size_t n) override { return conn_ && conn_->send(data, n); }

  void drop(const std::string &) override {}

  void stop() override {
    stopped_ = true;
    timer_.cancel();
    if (conn_) conn_->close();
    conn_.reset();
  }

  bool drops_on_silence() const override { return false; }
  bool new_master_each_open() const override { return false; }

 private:
  asio::error_code open() {
    serial_port port(io_);
    asio::error_code ec;
    port.open(t_.device, ec);
    if (!ec) configure(port, ec);
    if (ec) return ec;
    backoff_.reset();
    conn_ = std::make_shared<StreamIo<serial_port>>(std::move(port), ev_,
                                                    [this](const std::string &why) {
                                                      conn_.reset();
                                                      ev_.closed(why);
                                                      retry();
                                                    });
    conn_->start();
    ev_.opened(t_.device);
    return {};
  }

  void configure(serial_port &port, asio::error_code &ec) {
    using sp = asio::serial_port_base;
    static constexpr sp::parity::type kParity[] = {sp::parity::none, sp::parity::even,
                                                   sp::parity::odd};
    port.set_option(sp::baud_rate(static_cast<unsigned>(t_.baud)), ec);
    if (!ec) port.set_option(sp::character_size(static_cast<unsigned>(t_.data_bits)), ec);
    if (!ec) port.set_option(sp::parity(kParity[static_cast<int>(t_.parity)]), ec);
    if (!ec)
      port.set_option(sp::stop_bits(t_.stop_bits == 2 ? sp::stop_bits::two : sp::stop_bits::one),
                      ec);
    if (!ec) port.set_option(sp::flow_control(sp::flow_control::none), ec);
  }

  void retry() {
    if (stopped_) return;
    timer_.expires_after(backoff_.next());
    timer_.async_wait([this](asio::error_code ec) {
      if (ec || stopped_) return;
      if (asio::error_code err = open()) {
        ev_.note(spdlog::level::debug, fmt::format("reopening {}: {}", t_.device, err.message()));
        retry();
      }
    });
  }

  asio::io_context &io_;
  Transport t_;
  LinkEvents ev_;
  asio::steady_timer timer_;
  Backoff backoff_;
  std::shared_ptr<StreamIo<serial_port>> conn_;
  bool stopped_ = false;
};

}  // namespace

std::unique_ptr<Link> make_serial_link(asio::io_context &io, const Transport &t, LinkEvents ev) {
  return std::make_unique<SerialLink>(io, t, std::move(ev));
}

}  // namespace zelhost
