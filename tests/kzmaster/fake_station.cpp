// SPDX-License-Identifier: MIT
#include "fake_station.h"

#include <atomic>
#include <thread>

#include <asio.hpp>

#include "frame.h"

namespace kzm::test {

using asio::ip::tcp;

// A loopback TCP server run by one thread. accept() hands each connection to serve(), which reads
// bytes, feeds them to that client's FrameReader and writes back what answer returns for each
// complete frame; an empty answer sends nothing.
struct FakeStation::State {
  Answer answer;
  asio::io_context io;
  // Port 0 lets the system pick a free port; address() reads the chosen one back.
  tcp::acceptor acceptor{io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)};
  std::atomic<unsigned> requests{0};
  std::thread thread;

  void accept() {
    acceptor.async_accept([this](std::error_code ec, tcp::socket socket) {
      if (ec) return;
      serve(std::make_shared<Client>(std::move(socket)));
      accept();
    });
  }

  struct Client {
    explicit Client(tcp::socket s) : socket(std::move(s)) {}
    tcp::socket socket;
    FrameReader reader;
    std::uint8_t buf[512];
  };

  // The handler's copy of the pointer keeps socket and buffer alive during a read; after an error
  // no new read starts and the client is released.
  void serve(std::shared_ptr<Client> c) {
    c->socket.async_read_some(asio::buffer(c->buf), [this, c](std::error_code ec, std::size_t n) {
      if (ec) return;
      c->reader.feed(std::span(c->buf, n));
      while (auto frame = c->reader.next()) {
        // Counted before replying, so whoever has a reply already finds its request in requests().
        ++requests;
        if (auto reply = answer(*frame)) asio::write(c->socket, asio::buffer(*reply), ec);
      }
      serve(c);
    });
  }
};

FakeStation::FakeStation(Answer answer) : state_(std::make_unique<State>()) {
  // Both steps precede the thread: handlers read answer without a lock, and run() would return at
  // once with no work pending.
  state_->answer = std::move(answer);
  state_->accept();
  state_->thread = std::thread([s = state_.get()] { s->io.run(); });
}

FakeStation::~FakeStation() {
  // The pending accept would keep run() going, so stop() comes before join(); handlers use State
  // through a raw pointer, so it must outlive the thread.
  state_->io.stop();
  state_->thread.join();
}

std::string FakeStation::address() const {
  return "127.0.0.1:" + std::to_string(state_->acceptor.local_endpoint().port());
}

unsigned FakeStation::requests() const { return state_->requests; }

}  // namespace kzm::test
