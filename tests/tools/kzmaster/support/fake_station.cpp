// SPDX-License-Identifier: MIT
#include "support/fake_station.h"

#include <fcntl.h>
#include <stdlib.h>

#include <atomic>
#include <thread>

#include <asio.hpp>

#include "codec/frame.h"

namespace kzm::test {

using asio::ip::tcp;

// Plays the far end of a link for a test: what a client sends goes through that client's own
// FrameReader, and each complete frame is counted and handed to answer, whose reply is written
// before the next frame is taken. These handlers run on the one thread that calls io.run(), so
// answer runs there and not on the test's thread. The constructor queues the first accept or read
// before starting that thread, as run() returns once it has no work.
struct FakeStation::State {
  Answer answer;
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::string device;
  // Raised on the station's thread and read through requests() from the test's, hence atomic.
  std::atomic<unsigned> requests{0};
  std::thread thread;

  template <class Stream>
  struct Client {
    explicit Client(Stream s) : stream(std::move(s)) {}
    Stream stream;
    FrameReader reader;
    std::uint8_t buf[512];
  };

  void accept() {
    acceptor.async_accept([this](std::error_code ec, tcp::socket socket) {
      if (ec) return;
      serve(std::make_shared<Client<tcp::socket>>(std::move(socket)));
      accept();
    });
  }

  template <class Stream>
  void serve(std::shared_ptr<Client<Stream>> c) {
    // The captured c keeps the stream and its buffer alive while the read is pending; after an
    // error no new read holds it, and the stream closes.
    c->stream.async_read_some(asio::buffer(c->buf), [this, c](std::error_code ec, std::size_t n) {
      if (ec) return;
      c->reader.feed(std::span(c->buf, n));
      while (auto frame = c->reader.next()) {
        ++requests;
        if (auto reply = answer(*frame)) asio::write(c->stream, asio::buffer(*reply), ec);
      }
      serve(c);
    });
  }

  void listen_tcp() {
    const tcp::endpoint at(asio::ip::make_address("127.0.0.1"), 0);
    acceptor.open(at.protocol());
    acceptor.bind(at);
    acceptor.listen();
    accept();
  }

  // The station holds the pseudo-terminal's master side; the tool opens the other one.
  void open_pty() {
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return;
    device = ::ptsname(master);
    serve(std::make_shared<Client<asio::posix::stream_descriptor>>(
        asio::posix::stream_descriptor(io, master)));
  }
};

FakeStation::FakeStation(Answer answer, Line line) : state_(std::make_unique<State>()) {
  state_->answer = std::move(answer);
  if (line == Line::tcp)
    state_->listen_tcp();
  else
    state_->open_pty();
  state_->thread = std::thread([s = state_.get()] { s->io.run(); });
}

FakeStation::~FakeStation() {
  // A pending accept or read would keep run() going and join() waiting, so the stop comes first.
  state_->io.stop();
  state_->thread.join();
}

std::string FakeStation::address() const {
  if (!state_->device.empty()) return state_->device;
  return "127.0.0.1:" + std::to_string(state_->acceptor.local_endpoint().port());
}

unsigned FakeStation::requests() const { return state_->requests; }

}  // namespace kzm::test
