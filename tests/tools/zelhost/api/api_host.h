// SPDX-License-Identifier: MIT
// zelhost with its HTTP API on a free loopback port, for the API's tests: the station is
// written to a folder of the test's own, the API's port and the channels' ports are read
// from the output, and requests go through cpp-httplib's client. The destructor stops
// zelhost with SIGTERM and checks its clean exit.
#ifndef ZELHOST_TEST_API_HOST_H
#define ZELHOST_TEST_API_HOST_H

#include <httplib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host_process.h"
#include "test_master.h"

namespace zhtest {

// The port of the "api: http://127.0.0.1:PORT/" line, or 0.
int api_port_of(HostProcess &p, int timeout_ms = 10000);

// A station of `count` copies of one outstation ("rtu-0", "rtu-1", ...), each with one
// tcp-server channel on a free port, 36 teleindication points numbered 1000 + appno, 8
// telemetry and 4 counters, nothing moving on its own.
std::string copies_station(int count);

// The SOE records a master reads off the station: (group * 8 + position, state) of each,
// which is the application number in copies_station.
std::vector<std::pair<int, int>> read_soe(Master &m);

class ApiHost {
 public:
  // `ports`: the channel ports to wait for.
  ApiHost(const std::string &station, std::vector<std::string> args = {}, size_t ports = 1);
  ~ApiHost();
  ApiHost(const ApiHost &) = delete;
  ApiHost &operator=(const ApiHost &) = delete;

  struct Reply {
    int status = 0;  // 0: no answer
    nlohmann::json body;
    std::string text;
    std::string header(const std::string &name) const;
    httplib::Headers headers;
  };
  Reply get(const std::string &path, const httplib::Headers &headers = {});
  Reply call(const std::string &method, const std::string &path, const std::string &body = "",
             const httplib::Headers &headers = {});

  bool ok() const { return api_port > 0 && process->started(); }
  std::string file(const std::string &name, const std::string &text);
  std::filesystem::path dir;
  std::unique_ptr<HostProcess> process;
  int api_port = 0;
  std::vector<int> ports;
  bool expect_clean_exit = true;
};

}  // namespace zhtest

#endif  // ZELHOST_TEST_API_HOST_H
