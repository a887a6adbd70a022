// SPDX-License-Identifier: MIT
// A channel's line to its master: a TCP server with one master at a time, a TCP client
// that reconnects, or a serial port. A link reports what happens through LinkEvents,
// always from the io_context thread, and reports nothing once stopped.
#ifndef ZELHOST_TRANSPORT_H
#define ZELHOST_TRANSPORT_H

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <asio/io_context.hpp>
#include <spdlog/common.h>

#include "station/station.h"

namespace zelhost {

struct LinkEvents {
  std::function<void(const std::string &peer)> opened;
  std::function<void(const std::string &why)> closed;  // not after drop() or stop()
  std::function<void(const uint8_t *data, size_t n)> received;
  std::function<void(spdlog::level::level_enum, const std::string &)> note;
  std::function<void(const std::string &address)> listening;  // tcp-server, "ip:port"
  // One buffer given to send() was written in full, in the order they were given; a
  // buffer that the connection's end cut short is never reported.
  std::function<void()> written;
};

class Link {
 public:
  virtual ~Link() = default;
  // Begins listening, connecting or opening; false with `error` when that cannot work.
  virtual bool start(std::string &error) = 0;
  // False when there is no connection to take the bytes.
  virtual bool send(const uint8_t *data, size_t n) = 0;
  // Ends the current connection on the host's decision (silence); the link goes on
  // listening, reconnecting or reading.
  virtual void drop(const std::string &why) = 0;
  virtual void stop() = 0;
  // Whether silence ends the connection (TCP) or only resets the driver (serial).
  virtual bool drops_on_silence() const = 0;
  // Whether each opening brings a master of its own (TCP), that must find a clean line,
  // rather than the same line coming back (serial).
  virtual bool new_master_each_open() const = 0;
};

std::unique_ptr<Link> make_tcp_server(asio::io_context &io, const Transport &t, LinkEvents ev);
std::unique_ptr<Link> make_tcp_client(asio::io_context &io, const Transport &t, LinkEvents ev);
std::unique_ptr<Link> make_serial_link(asio::io_context &io, const Transport &t, LinkEvents ev);

inline std::unique_ptr<Link> make_link(asio::io_context &io, const Transport &t, LinkEvents ev) {
  switch (t.kind) {
    case TransportKind::tcp_server:
      return make_tcp_server(io, t, std::move(ev));
    case TransportKind::tcp_client:
      return make_tcp_client(io, t, std::move(ev));
    case TransportKind::serial:
      return make_serial_link(io, t, std::move(ev));
  }
  return nullptr;
}

}  // namespace zelhost

#endif  // ZELHOST_TRANSPORT_H
