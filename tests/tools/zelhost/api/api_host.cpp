// SPDX-License-Identifier: MIT
#include "api_host.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <fstream>

#include <gtest/gtest.h>

#include "test_support/timeouts.h"

namespace zhtest {

// Runs zelhost as a child for one test and turns its HTTP answers and SOE frames into plain
// values. The order in the constructor matters: the folder must exist before file() writes the
// station into it, and the process must run before the ports can be read from its output.
// api_port_of also waits for the slash behind the port, so that half-written digits are not taken,
// and gives 0 when the line does not come in time. Each request uses a client of its own and
// shares no connection with another.
int api_port_of(HostProcess &p, int timeout_ms) {
  const std::string prefix = "api: http://127.0.0.1:";
  size_t at = p.wait_for(prefix, 0, timeout_ms);
  if (at == std::string::npos || p.wait_for("/", at, timeout_ms) == std::string::npos) return 0;
  return std::atoi(p.output().c_str() + at);
}

std::string copies_station(int count) {
  std::string s = "[[outstation]]\ncount = " + std::to_string(count) + R"(
[outstation.task]
name = "rtu-{i}"
handle = 1
[[outstation.yc]]
appno = 0
group = 0
count = 8
value = 100.0
[[outstation.yx]]
appno = 0
group = 0
count = 36
per_group = 8
[[outstation.yx_number]]
no = 1000
appno = 0
count = 36
[[outstation.dd]]
appno = 0
group = 0
count = 4
value = 10
[[outstation.channel]]
number = 1
device = 1
transport = "tcp-server"
port = 0
[outstation.simulation]
yc_period_ms = 0
yx_period_ms = 0
dd_period_ms = 0
)";
  return s;
}

std::vector<std::pair<int, int>> read_soe(Master &m) {
  std::vector<std::pair<int, int>> out;
  // The bound ends the loop even if the station keeps announcing more records.
  for (int round = 0; round < 100000; ++round) {
    std::optional<kztest::Bytes> r = m.exchange(kztest::request(0xA6, 1));
    if (!r || r->size() < 9) break;
    // The length stands low byte first and counts 5 bytes besides the 20-byte entries: a length of
    // 45 gives (45 - 5) / 20 = 2 entries.
    size_t entries = (static_cast<size_t>((*r)[2]) + 256 * (*r)[3] - 5) / 20;
    for (size_t k = 0; k < entries; ++k) {
      const uint8_t *e = r->data() + 7 + 20 * k;
      out.push_back({e[8] * 8 + e[9], e[10]});
    }
    if (entries == 0 || (*r)[6] == 0) break;
  }
  return out;
}

ApiHost::ApiHost(const std::string &station, std::vector<std::string> args, size_t nports) {
  // The process id keeps parallel test programs apart, the serial number the hosts within one
  // program.
  static std::atomic<int> serial = 0;
  dir = std::filesystem::path(::testing::TempDir()) /
        ("zelhost-api-" + std::to_string(::getpid()) + "-" + std::to_string(serial++));
  std::filesystem::create_directories(dir);
  std::vector<std::string> argv{ZELHOST_EXE,
                                file("station.toml", station),
                                "--no-monitor",
                                "--status-interval",
                                "0",
                                "--http",
                                "127.0.0.1:0"};
  argv.insert(argv.end(), args.begin(), args.end());
  process = std::make_unique<HostProcess>(argv);
  if (nports) ports = process->ports(nports, 30000);
  api_port = api_port_of(*process);
}

ApiHost::~ApiHost() {
  if (process && process->started()) {
    int code = process->stop(SIGTERM);
    if (expect_clean_exit) {
      EXPECT_EQ(code, 0) << process->output();
    }
  }
  // The overload with an error code is used because a throw from a destructor would end the test
  // program.
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
}

std::string ApiHost::file(const std::string &name, const std::string &text) {
  std::string path = (dir / name).string();
  // The temporary stream is closed at the end of this statement, so the text is on file before the
  // path is handed on.
  std::ofstream(path) << text;
  return path;
}

std::string ApiHost::Reply::header(const std::string &name) const {
  auto it = headers.find(name);
  return it == headers.end() ? std::string() : it->second;
}

ApiHost::Reply ApiHost::get(const std::string &path, const httplib::Headers &headers) {
  return call("GET", path, "", headers);
}

ApiHost::Reply ApiHost::call(const std::string &method, const std::string &path,
                             const std::string &body, const httplib::Headers &headers) {
  httplib::Client c("127.0.0.1", api_port);
  c.set_connection_timeout(kztest::scaled(std::chrono::seconds(5)));
  c.set_read_timeout(kztest::scaled(std::chrono::seconds(10)));
  // Methods without a branch of their own, such as PATCH, go out as a generic request.
  httplib::Result r = [&] {
    if (method == "GET") return c.Get(path, headers);
    if (method == "PUT") return c.Put(path, headers, body, "application/json");
    if (method == "POST") return c.Post(path, headers, body, "application/json");
    if (method == "DELETE") return c.Delete(path, headers, body, "application/json");
    httplib::Request req;
    req.method = method;
    req.path = path;
    req.headers = headers;
    req.body = body;
    return c.send(req);
  }();
  Reply out;
  // Without an answer the reply keeps its status 0, which callers test for.
  if (!r) return out;
  out.status = r->status;
  out.text = r->body;
  out.headers = r->headers;
  // With exceptions off, text that is not JSON, such as that of /metrics, gives a discarded value;
  // the raw text stays in `text`.
  out.body = nlohmann::json::parse(r->body, nullptr, false);
  return out;
}

}  // namespace zhtest
