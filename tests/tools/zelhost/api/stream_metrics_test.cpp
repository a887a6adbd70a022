// SPDX-License-Identifier: MIT
// The live stream and /metrics against zelhost as a process: a reader of the stream gets
// the log lines, the monitor records and the SOE events as they happen; a client that
// reads nothing is dropped while a storm runs, and the station's master is answered all
// the while; /metrics parses with a Prometheus text-format parser, and its figures are
// the counts of what the masters sent and got.
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <thread>

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "api_host.h"
#include "test_master.h"
#include "test_support/timeouts.h"

namespace {

using kztest::request;
using nlohmann::json;
using zhtest::ApiHost;
using zhtest::Master;

// Reads the stream on a thread of its own until `done` says it has what it waits for, or
// the time is up.
class StreamReader {
 public:
  StreamReader(int port, const std::string &path) {
    thread_ = std::thread([this, port, path] {
      httplib::Client c("127.0.0.1", port);
      c.set_read_timeout(kztest::scaled(std::chrono::seconds(10)));
      auto deadline = std::chrono::steady_clock::now() + kztest::scaled(std::chrono::seconds(20));
      c.Get(path, [&](const char *data, size_t n) {
        std::lock_guard<std::mutex> hold(lock_);
        text_.append(data, n);
        return !stop_ && std::chrono::steady_clock::now() < deadline;
      });
      std::lock_guard<std::mutex> hold(lock_);
      ended_ = true;
    });
  }
  ~StreamReader() {
    {
      std::lock_guard<std::mutex> hold(lock_);
      stop_ = true;
    }
    thread_.join();
  }
  // Waits until the text holds `needle`.
  bool wait_for(const std::string &needle) {
    auto deadline = std::chrono::steady_clock::now() + kztest::scaled(std::chrono::seconds(10));
    while (std::chrono::steady_clock::now() < deadline) {
      {
        std::lock_guard<std::mutex> hold(lock_);
        if (text_.find(needle) != std::string::npos) return true;
        if (ended_) return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  std::string text() {
    std::lock_guard<std::mutex> hold(lock_);
    return text_;
  }

 private:
  std::mutex lock_;
  std::string text_;
  bool stop_ = false, ended_ = false;
  std::thread thread_;
};

TEST(ApiStream, AReaderGetsLogLinesMonitorRecordsAndEvents) {
  ApiHost h(zhtest::copies_station(2), {}, 2);
  ASSERT_TRUE(h.ok()) << h.process->output();
  StreamReader all(h.api_port, "/api/stream");
  StreamReader events(h.api_port, "/api/stream?kinds=events");
  ASSERT_TRUE(all.wait_for(": stream open"));
  ASSERT_TRUE(events.wait_for(": stream open"));
  Master m(zhtest::connect_loopback(h.ports[1]));
  ASSERT_TRUE(m.exchange(request(0xA1, 1)));
  ASSERT_EQ(h.call("PUT", "/api/outstations/1/points/yx/7", R"({"value": 1})").status, 200);
  EXPECT_TRUE(all.wait_for(R"("dir":"rx","frame":"EB 90 04 00 A1 01 A6 00")")) << all.text();
  EXPECT_TRUE(all.wait_for("sets yx 7 of outstation 1 (rtu-1) to 1")) << all.text();
  EXPECT_TRUE(all.wait_for(R"("outstation":1,"seq":0,"state":1)")) << all.text();
  EXPECT_TRUE(events.wait_for(R"("yx_no":1007)")) << events.text();
  EXPECT_EQ(events.text().find("event: log"), std::string::npos);
  EXPECT_EQ(h.get("/api/stream?kinds=log,nothing").body["field"], "kinds");
}

// A raw client that asks for the stream and never reads it, with a small receive buffer.
int silent_client(int port, const std::string &path) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  int small = 4096;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  std::string req = "GET " + path + " HTTP/1.1\r\nHost: x\r\n\r\n";
  if (::write(fd, req.data(), req.size()) != static_cast<ssize_t>(req.size())) {
    ::close(fd);
    return -1;
  }
  return fd;
}

TEST(ApiStream, AClientThatDoesNotReadIsDroppedAndTheMasterIsStillAnswered) {
  ApiHost h(zhtest::copies_station(50), {"--threads", "2"}, 50);
  ASSERT_TRUE(h.ok()) << h.process->output();
  int slow = silent_client(h.api_port, "/api/stream?kinds=events,monitor");
  ASSERT_GE(slow, 0);
  Master m(zhtest::connect_loopback(h.ports[0]));
  ASSERT_TRUE(m.exchange(request(0xA1, 1)));
  // 100,000 SOE events, far more than the stream keeps for one client.
  ASSERT_EQ(h.call("POST", "/api/storm", R"({"count": 2000, "spread_ms": 1000})").status, 200);
  int answered = 0;
  for (int i = 0; i < 300; ++i) answered += m.exchange(request(0xA2, 1, {0})) ? 1 : 0;
  EXPECT_EQ(answered, 300);
  EXPECT_NE(h.process->wait_for("dropped: it did not keep up", 0, 20000), std::string::npos)
      << h.process->output().substr(0, 3000);
  EXPECT_NE(h.get("/metrics").text.find("zelhost_stream_dropped_total 1"), std::string::npos);
  ::close(slow);
  // Room again for a client that does read.
  StreamReader reader(h.api_port, "/api/stream?kinds=log");
  EXPECT_TRUE(reader.wait_for(": stream open"));
}

TEST(ApiStream, TheStreamTakesAFewClientsAtMost) {
  ApiHost h(zhtest::copies_station(1));
  ASSERT_TRUE(h.ok()) << h.process->output();
  std::vector<std::unique_ptr<StreamReader>> readers;
  for (int i = 0; i < 4; ++i) {
    readers.push_back(std::make_unique<StreamReader>(h.api_port, "/api/stream?kinds=log"));
    ASSERT_TRUE(readers.back()->wait_for(": stream open"));
  }
  ApiHost::Reply fifth = h.get("/api/stream?kinds=log");
  EXPECT_EQ(fifth.status, 503) << fifth.text;
  EXPECT_EQ(h.get("/api/station").status, 200);
}

// The exposition as Debian's Prometheus parser reads it; empty when it is not installed.
json parsed(ApiHost &h, const std::string &text) {
  std::string file = h.file("metrics.txt", text);
  std::string cmd = "/usr/bin/python3 " PARSE_METRICS_SCRIPT " < " + file;
  FILE *p = ::popen(cmd.c_str(), "r");
  std::string out;
  char buf[4096];
  for (size_t n; p && (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  int status = p ? ::pclose(p) : -1;
  if (status != 0) return json();
  return json::parse(out, nullptr, false);
}

double sample(const json &samples, const std::string &name, const json &labels = json::object()) {
  for (const json &s : samples)
    if (s["name"] == name && s["labels"] == labels) return s["value"].get<double>();
  ADD_FAILURE() << "no sample " << name << " " << labels;
  return -1;
}

TEST(ApiMetrics, APrometheusParserReadsThemAndTheyMatchTheMastersCounts) {
  ApiHost h(zhtest::copies_station(3), {}, 3);
  ASSERT_TRUE(h.ok()) << h.process->output();
  Master a(zhtest::connect_loopback(h.ports[0]));
  Master b(zhtest::connect_loopback(h.ports[1]));
  for (int i = 0; i < 7; ++i) ASSERT_TRUE(a.exchange(request(0xA2, 1, {0})));
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(b.exchange(request(0xA1, 1)));
  ASSERT_EQ(h.call("PUT", "/api/outstations/2/points/yx/1", R"({"value": 1})").status, 200);
  ASSERT_EQ(h.call("PUT", "/api/outstations/2/points/yx/2", R"({"value": 1})").status, 200);
  ApiHost::Reply r = h.get("/metrics");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.header("Content-Type").rfind("text/plain; version=0.0.4", 0), 0u);
  json m = parsed(h, r.text);
  if (m.is_null()) GTEST_SKIP() << "Debian's python3-prometheus-client is not installed";
  ASSERT_TRUE(m.is_array()) << r.text;
  std::string c0 =
      std::to_string(h.get("/api/outstations/0").body["channels"][0]["number"].get<int>());
  std::string c1 =
      std::to_string(h.get("/api/outstations/1").body["channels"][0]["number"].get<int>());
  std::string c2 =
      std::to_string(h.get("/api/outstations/2").body["channels"][0]["number"].get<int>());
  EXPECT_EQ(sample(m, "zelhost_outstations"), 3);
  EXPECT_EQ(sample(m, "zelhost_links_up"), 2);
  EXPECT_EQ(sample(m, "zelhost_frames_in_total"), 10);
  EXPECT_EQ(sample(m, "zelhost_frames_out_total"), 10);
  EXPECT_EQ(sample(m, "zelhost_channel_frames_in_total", {{"channel", c0}}), 7);
  EXPECT_EQ(sample(m, "zelhost_channel_frames_out_total", {{"channel", c1}}), 3);
  EXPECT_EQ(sample(m, "zelhost_channel_link_up", {{"channel", c2}, {"outstation", "2"}}), 0);
  EXPECT_EQ(sample(m, "zelhost_replies_total", {{"function", "A2"}}), 7);
  EXPECT_EQ(sample(m, "zelhost_replies_total", {{"function", "A1"}}), 3);
  EXPECT_EQ(sample(m, "zelhost_reply_latency_seconds_count"), 10);
  EXPECT_EQ(sample(m, "zelhost_reply_latency_seconds_bucket", {{"le", "+Inf"}}), 10);
  EXPECT_EQ(sample(m, "zelhost_channel_soe_waiting", {{"channel", c2}}), 2);
  EXPECT_EQ(sample(m, "zelhost_soe_waiting"), 2);
  EXPECT_EQ(sample(m, "zelhost_errors_total", {{"kind", "driver_error"}}), 0);
  // Once the master has taken the records, none wait.
  Master c(zhtest::connect_loopback(h.ports[2]));
  EXPECT_EQ(zhtest::read_soe(c).size(), 2u);
  json after = parsed(h, h.get("/metrics").text);
  EXPECT_EQ(sample(after, "zelhost_channel_soe_waiting", {{"channel", c2}}), 0);
}

}  // namespace
