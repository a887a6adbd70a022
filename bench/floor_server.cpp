// SPDX-License-Identifier: MIT
// The floor of zelhost's serving: the same listeners and threads, the same reads and
// writes, and no protocol work. Each channel listens on a free loopback port (one line
// "listening on IP:PORT" each, for kzmaster load --targets); channel k is served by
// thread k modulo the threads, each thread with an io_context of its own, as zelhost's
// workers. A connection is read 2 KiB at a time and each whole frame in it is answered
// with a canned reply of the length zelhost gives it, built once at start-up; there is
// no timer, no driver and no host. Read and write go through Asio as in zelhost's
// stream I/O (a read started again at once after each chunk, one write in flight), so
// that a poll makes the same system calls on both.
//   kz_floor_server --channels N [--threads T]
#include <array>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include <CLI/CLI.hpp>
#include <asio/buffer.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/write.hpp>

namespace {

using asio::ip::tcp;
using Frame = std::vector<uint8_t>;

// Sync bytes, the length field over what follows up to the checksum, the part, and the
// 16-bit sum of length field and part.
Frame framed(const std::vector<uint8_t> &part) {
  Frame f{0xEB, 0x90};
  size_t len = part.size() + 2;
  f.push_back(static_cast<uint8_t>(len & 0xFF));
  f.push_back(static_cast<uint8_t>(len >> 8));
  f.insert(f.end(), part.begin(), part.end());
  uint16_t sum = 0;
  for (size_t i = 2; i < f.size(); ++i) sum = static_cast<uint16_t>(sum + f[i]);
  f.push_back(static_cast<uint8_t>(sum & 0xFF));
  f.push_back(static_cast<uint8_t>(sum >> 8));
  return f;
}

// The replies of the example station to address 1: telemetry of a group (the group, 32
// values of 12 bits, no changed teleindication), and the empty reply for every other
// code. The flag after the address says no SOE waits.
struct Replies {
  std::array<Frame, 256> by_code;
  Replies() {
    for (int fc = 0; fc < 256; ++fc) by_code[fc] = framed({static_cast<uint8_t>(fc), 1, 0});
    std::vector<uint8_t> yc{0xA2, 1, 0, 0};
    yc.resize(yc.size() + 48, 0x11);
    by_code[0xA2] = framed(yc);
  }
};

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(tcp::socket s, const Replies &replies) : socket_(std::move(s)), replies_(replies) {}
  void start() { read(); }

 private:
  void read() {
    socket_.async_read_some(asio::buffer(buf_),
                            [self = shared_from_this()](asio::error_code ec, size_t n) {
                              if (ec) return;
                              self->take(n);
                              self->read();
                            });
  }

  // Whole frames are answered; a part stays for the next read.
  void take(size_t n) {
    held_.insert(held_.end(), buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(n));
    size_t at = 0;
    while (held_.size() - at >= 8) {
      size_t len = held_[at + 2] | (held_[at + 3] << 8);
      if (held_.size() - at < len + 4) break;
      owed_.push_back(held_[at + 4]);
      at += len + 4;
    }
    held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(at));
    if (!writing_) write();
  }

  void write() {
    if (owed_.empty()) return;
    writing_ = true;
    const Frame &f = replies_.by_code[owed_.front()];
    owed_.erase(owed_.begin());
    asio::async_write(socket_, asio::buffer(f),
                      [self = shared_from_this()](asio::error_code ec, size_t) {
                        self->writing_ = false;
                        if (!ec) self->write();
                      });
  }

  tcp::socket socket_;
  const Replies &replies_;
  std::array<uint8_t, 2048> buf_{};
  std::vector<uint8_t> held_;
  std::vector<uint8_t> owed_;  // function codes of the requests not yet answered
  bool writing_ = false;
};

class Listener {
 public:
  // A free port, as zelhost takes one for port 0 (with SO_REUSEADDR); the kernel may
  // offer one that the connections of a load still hold, so a few are tried.
  Listener(asio::io_context &io, const Replies &replies) : acceptor_(io), replies_(replies) {
    tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), 0);
    asio::error_code ec;
    for (int attempt = 0; attempt < 16; ++attempt) {
      if (acceptor_.is_open()) acceptor_.close(ec);
      acceptor_.open(ep.protocol());
      acceptor_.set_option(tcp::acceptor::reuse_address(true));
      acceptor_.bind(ep, ec);
      if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
      if (!ec) break;
    }
    if (ec) throw asio::system_error(ec, "no free port");
    accept();
  }
  uint16_t port() const { return acceptor_.local_endpoint().port(); }

 private:
  void accept() {
    acceptor_.async_accept([this](asio::error_code ec, tcp::socket s) {
      if (ec) return;
      std::make_shared<Connection>(std::move(s), replies_)->start();
      accept();
    });
  }
  tcp::acceptor acceptor_;
  const Replies &replies_;
};

}  // namespace

int main(int argc, char **argv) {
  CLI::App app{"the floor of zelhost's serving: canned replies, same listeners and threads"};
  int channels = 1, threads = 1;
  app.add_option("--channels", channels, "listening channels")->check(CLI::Range(1, 65535));
  app.add_option("--threads", threads, "serving threads")->check(CLI::Range(1, 256));
  CLI11_PARSE(app, argc, argv);

  // Stopped by SIGINT or SIGTERM, taken on the main thread alone.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  Replies replies;
  std::vector<std::unique_ptr<asio::io_context>> ios;
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> guards;
  for (int t = 0; t < threads; ++t) {
    ios.push_back(std::make_unique<asio::io_context>(1));
    guards.push_back(asio::make_work_guard(*ios.back()));
  }
  std::vector<std::unique_ptr<Listener>> listeners;
  for (int k = 0; k < channels; ++k) {
    listeners.push_back(std::make_unique<Listener>(*ios[k % threads], replies));
    std::printf("listening on 127.0.0.1:%u\n", listeners.back()->port());
  }
  std::fflush(stdout);
  std::vector<std::thread> running;
  for (auto &io : ios) running.emplace_back([&io] { io->run(); });
  int sig = 0;
  sigwait(&stop, &sig);
  for (auto &io : ios) io->stop();
  for (std::thread &t : running) t.join();
  return 0;
}
