// SPDX-License-Identifier: MIT
// The HTTP API of a running station: a JSON view of the outstations, channels, points,
// sources and the event store's backlog; writes of simulated points; reload. It serves on
// a few threads of its own (cpp-httplib) and reaches the station only as
// station_parts.h allows, so that no request can hold up a channel.
//
// It listens on loopback unless an allow list or a token says who else may use it: a
// peer outside the allow list is refused (403), and with a token every request under
// /api/ and /metrics must carry "Authorization: Bearer <token>" (401). The page and its
// files need neither. Every write is logged with the peer that asked for it. Bad input
// gets a 4xx and a JSON body {"error": ..., "field": ...} that names what was wrong.
#ifndef ZELHOST_API_SERVER_H
#define ZELHOST_API_SERVER_H

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "api/station_parts.h"
#include "station/allow_list.h"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace zelhost {

struct ApiOptions {
  std::string address;  // empty: no API
  int port = 0;         // 0 picks a free one
  std::vector<Network> allow;
  std::string token_file;  // one line: the token; empty for none
  std::string web_root;    // the page's files; empty: those installed beside zelhost
};

// "127.0.0.1:8080" or "[::1]:8080" into its parts; false with `why`.
bool parse_listen(const std::string &text, std::string &address, int &port, std::string &why);

class ApiServer {
 public:
  ApiServer(StationParts parts, ApiOptions options);
  ~ApiServer();
  ApiServer(const ApiServer &) = delete;
  ApiServer &operator=(const ApiServer &) = delete;

  // The file descriptors it holds at most.
  static size_t descriptors();
  // Reads the token and binds, before the drivers run; false with `error`.
  bool bind(std::string &error);
  // Serves from then on, once the workers run.
  void serve();
  // Ends every request and stream; the workers still run the jobs already handed to
  // them. Before the workers stop.
  void stop();
  // A monitor record, for the stream; on the thread of the driver that made it.
  void monitor(const standin::MonitorRecord &rec);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zelhost

#endif  // ZELHOST_API_SERVER_H
