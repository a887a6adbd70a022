// SPDX-License-Identifier: MIT
// Blocking calls with time limits over Asio's asynchronous operations: each call runs the
// link's own io_context until the operation completes or the limit passes, then cancels
// and drains it, so no handler outlives the call.
#include "line/transport.h"

#include <asio.hpp>

namespace kzm {
namespace {

using std::chrono::milliseconds;

// An operation cancelled at its time limit reports that limit.
std::error_code timed_out(std::error_code ec) {
  return ec == asio::error::operation_aborted ? std::make_error_code(std::errc::timed_out) : ec;
}

template <class Stream>
class AsioLink final : public Link {
 public:
  template <class... Args>
  explicit AsioLink(std::string name, Args&&... args)
      : name_(std::move(name)), stream_(io_, std::forward<Args>(args)...) {}

  Stream& stream() { return stream_; }
  asio::io_context& io() { return io_; }
  std::string name() const override { return name_; }

  std::error_code write(std::span<const std::uint8_t> bytes) override {
    std::error_code ec;
    asio::write(stream_, asio::buffer(bytes.data(), bytes.size()), ec);
    return ec;
  }

  std::error_code read_some(Bytes& out, milliseconds timeout) override {
    std::uint8_t buf[512];
    std::error_code result = std::make_error_code(std::errc::timed_out);
    bool done = false;
    stream_.async_read_some(asio::buffer(buf), [&](std::error_code ec, std::size_t n) {
      done = true;
      result = ec;
      out.insert(out.end(), buf, buf + n);
    });
    run_for(timeout, done);
    return timed_out(result);
  }

  // Runs until `done` or the limit; an operation still open is cancelled and drained.
  void run_for(milliseconds timeout, const bool& done) {
    io_.restart();
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done && io_.run_one_until(deadline) > 0) {
    }
    if (!done) {
      stream_.cancel();
      io_.restart();
      while (!done && io_.run_one() > 0) {
      }
    }
  }

 private:
  std::string name_;
  asio::io_context io_;
  Stream stream_;
};

using TcpLink = AsioLink<asio::ip::tcp::socket>;
using SerialLink = AsioLink<asio::serial_port>;

bool serial_options(asio::serial_port& port, const SerialSettings& s, std::error_code& ec) {
  using sp = asio::serial_port_base;
  const auto parity = s.parity == "even"  ? sp::parity::even
                      : s.parity == "odd" ? sp::parity::odd
                                          : sp::parity::none;
  const auto stop = s.stop_bits == "2" ? sp::stop_bits::two : sp::stop_bits::one;
  port.set_option(sp::baud_rate(s.baud), ec);
  if (!ec) port.set_option(sp::parity(parity), ec);
  if (!ec) port.set_option(sp::character_size(s.data_bits), ec);
  if (!ec) port.set_option(sp::stop_bits(stop), ec);
  if (!ec) port.set_option(sp::flow_control(sp::flow_control::none), ec);
  return !ec;
}

}  // namespace

bool closed_by_peer(const std::error_code& ec) {
  return ec == asio::error::eof || ec == asio::error::connection_reset ||
         ec == asio::error::broken_pipe || ec == asio::error::connection_aborted;
}

std::unique_ptr<Link> open_tcp(const std::string& host, const std::string& port,
                               milliseconds timeout, std::error_code& ec) {
  const bool v6 = host.find(':') != std::string::npos;
  auto link = std::make_unique<TcpLink>(v6 ? "[" + host + "]:" + port : host + ":" + port);
  asio::ip::tcp::resolver resolver(link->io());
  const auto endpoints = resolver.resolve(host, port, ec);
  if (ec) return nullptr;
  bool done = false;
  ec = std::make_error_code(std::errc::timed_out);
  asio::async_connect(link->stream(), endpoints, [&](std::error_code e, const auto&) {
    done = true;
    ec = e;
  });
  link->run_for(timeout, done);
  ec = timed_out(ec);
  if (ec) return nullptr;
  // A port of the ephemeral range with nobody listening on this host may connect the
  // socket to itself; what it would read is its own requests. Nobody listens: refused.
  std::error_code local_ec, remote_ec;
  if (link->stream().local_endpoint(local_ec) == link->stream().remote_endpoint(remote_ec) &&
      !local_ec && !remote_ec) {
    ec = std::make_error_code(std::errc::connection_refused);
    return nullptr;
  }
  link->stream().set_option(asio::ip::tcp::no_delay(true), ec);
  return link;
}

std::unique_ptr<Link> open_serial(const SerialSettings& settings, std::error_code& ec) {
  auto link = std::make_unique<SerialLink>(settings.device);
  link->stream().open(settings.device, ec);
  if (ec || !serial_options(link->stream(), settings, ec)) return nullptr;
  return link;
}

}  // namespace kzm
