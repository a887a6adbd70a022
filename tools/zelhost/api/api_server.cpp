// SPDX-License-Identifier: MIT
// Routes, checks and the log of writes. A handler parses and checks everything a request
// says before it touches anything, and answers 4xx naming the field at the first fault;
// the work that belongs to a worker goes there as a job (worker_job.h).
#include "api/api_server.h"

#include <fnmatch.h>
#include <httplib.h>

#include <charconv>
#include <cmath>
#include <fstream>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "api/body_fields.h"
#include "api/http_queue.h"
#include "api/metrics.h"
#include "api/station_json.h"
#include "api/storm.h"
#include "api/stream.h"
#include "api/worker_job.h"
#include "link/endpoint_text.h"
#include "serve/os_glue.h"

namespace zelhost {

namespace {

using nlohmann::json;
using standin::Family;

constexpr size_t kHttpThreads = 8;
constexpr size_t kHttpWaiting = 8;  // connections accepted beyond those being served
constexpr size_t kMaxBody = 64 * 1024;
constexpr int64_t kMaxStormChanges = 10'000'000;  // switches of one storm, all outstations
constexpr int kMaxDelayMs = 60'000;

// A JSON body and its status.
void reply(httplib::Response &res, int status, const json &body) {
  res.status = status;
  res.set_content(body.dump(), "application/json");
}

void fail(httplib::Response &res, int status, const std::string &field, const std::string &why) {
  reply(res, status, {{"error", why}, {"field", field.empty() ? json(nullptr) : json(field)}});
}

void busy(httplib::Response &res) {
  fail(res, 503, "", "the station did not answer in time; try again");
}

std::string peer_of(const httplib::Request &req) {
  asio::error_code ec;
  asio::ip::address a = asio::ip::make_address(req.remote_addr, ec);
  if (ec) return req.remote_addr;
  return endpoint_text(a, static_cast<uint16_t>(req.remote_port));
}

template <typename T>
std::optional<T> number_in(std::string_view text) {
  T v{};
  auto [end, err] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (text.empty() || err != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

// The same bytes, in a time that does not tell how many of them matched.
bool same_secret(const std::string &given, const std::string &want) {
  unsigned diff = given.size() == want.size() ? 0 : 1;
  for (size_t i = 0; i < want.size(); ++i)
    diff |= static_cast<unsigned char>(i < given.size() ? given[i] : 0) ^
            static_cast<unsigned char>(want[i]);
  return diff == 0;
}

// The body as a JSON object, or a 400 naming "body".
std::optional<json> body_of(const httplib::Request &req, httplib::Response &res) {
  json body = json::parse(req.body, nullptr, false);
  if (body.is_discarded() || !body.is_object()) {
    fail(res, 400, "body", "expected a JSON object");
    return std::nullopt;
  }
  return body;
}

// A point's new value as the family takes it, or the reason it cannot be one.
std::optional<double> value_for(Family f, const json &v, std::string &why) {
  if (f == Family::yx) {
    if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
    if (v.is_number_integer() && (v.get<int64_t>() == 0 || v.get<int64_t>() == 1))
      return static_cast<double>(v.get<int64_t>());
    why = "expected 0, 1, true or false";
    return std::nullopt;
  }
  if (f == Family::dd) {
    if (v.is_number_unsigned() && v.get<uint64_t>() <= UINT32_MAX)
      return static_cast<double>(v.get<uint64_t>());
    if (v.is_number_integer() && v.get<int64_t>() >= 0 && v.get<int64_t>() <= UINT32_MAX)
      return static_cast<double>(v.get<int64_t>());
    why = "expected a whole number from 0 to 4294967295";
    return std::nullopt;
  }
  if (v.is_number() && std::isfinite(v.get<double>()) &&
      std::fabs(v.get<double>()) <= std::numeric_limits<float>::max())
    return v.get<double>();
  why = "expected a number within the range of a 32-bit float";
  return std::nullopt;
}

}  // namespace

bool parse_listen(const std::string &text, std::string &address, int &port, std::string &why) {
  size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0) {
    why = "expected ADDRESS:PORT, such as 127.0.0.1:8080 or [::1]:8080";
    return false;
  }
  std::string host = text.substr(0, colon);
  if (host.size() > 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  asio::error_code ec;
  asio::ip::make_address(host, ec);
  if (ec) {
    why = fmt::format("{} is not an IP address", host);
    return false;
  }
  auto p = number_in<int>(std::string_view(text).substr(colon + 1));
  if (!p || *p < 0 || *p > 65535) {
    why = "expected a port from 0 to 65535 after the colon";
    return false;
  }
  address = host;
  port = *p;
  return true;
}

struct ApiServer::Impl {
  Impl(StationParts p, ApiOptions o) : parts(std::move(p)), options(std::move(o)) {
    by_worker = channels_by_worker(parts);
    storms = std::make_unique<Storms>(parts);
    stream = std::make_unique<Stream>(parts);
  }

  StationParts parts;
  ApiOptions options;
  std::vector<std::vector<size_t>> by_worker;
  std::unique_ptr<Storms> storms;
  std::unique_ptr<Stream> stream;
  std::string token;
  httplib::Server http;
  std::unique_ptr<HttpQueue> queue;  // the server's connections, after it stopped too
  std::thread thread;
  bool running = false;

  void log_write(const httplib::Request &req, const std::string &what) {
    parts.out->log(spdlog::level::info, -1, fmt::format("api: {} {}", peer_of(req), what));
  }

  // The outstation a path names, or a 404 naming "outstation".
  std::optional<size_t> outstation_of(const std::string &text, httplib::Response &res) {
    auto i = number_in<size_t>(text);
    if (!i || *i >= parts.outstations.size()) {
      fail(res, 404, "outstation",
           fmt::format("no outstation {} (there are {}, from 0)", text, parts.outstations.size()));
      return std::nullopt;
    }
    return *i;
  }

  // The channel a path names (its number), or a 404 naming "channel".
  std::optional<size_t> channel_of(const std::string &text, httplib::Response &res) {
    auto n = number_in<int>(text);
    for (size_t i = 0; n && i < parts.channels.size(); ++i)
      if (parts.channels[i].channel->number() == *n) return i;
    fail(res, 404, "channel", fmt::format("no channel numbered {}", text));
    return std::nullopt;
  }

  std::optional<Family> family_in(const std::string &text, httplib::Response &res) {
    auto f = family_of(text);
    if (!f) fail(res, 404, "family", fmt::format("no family {}: expected yc, yx, yk or dd", text));
    return f;
  }

  bool allowed_peer(const httplib::Request &req) {
    if (options.allow.empty()) return true;
    asio::error_code ec;
    asio::ip::address a = asio::ip::make_address(req.remote_addr, ec);
    return !ec && allowed(options.allow, a);
  }

  httplib::Server::HandlerResponse screen(const httplib::Request &req, httplib::Response &res) {
    if (!allowed_peer(req)) {
      fail(res, 403, "", "this address is not in the API's allow list");
      return httplib::Server::HandlerResponse::Handled;
    }
    bool guarded = req.path.rfind("/api/", 0) == 0 || req.path == "/metrics";
    if (guarded && !token.empty() &&
        !same_secret(req.get_header_value("Authorization"), "Bearer " + token)) {
      res.set_header("WWW-Authenticate", "Bearer");
      fail(res, 401, "Authorization", "expected the header Authorization: Bearer <token>");
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  }

  void routes();
  void read_routes();
  void point_routes();
  void write_point(const httplib::Request &req, httplib::Response &res);
  void storm_routes();
  void start_storm(const httplib::Request &req, httplib::Response &res);
  std::optional<std::vector<size_t>> storm_outstations(const json &body, BodyFields &f);
  void fault_routes();
  void stream_route();
  void metrics_route();
  void put_fault(const httplib::Request &req, httplib::Response &res);
  // Sets the fault of the channels (indices); false when a worker did not answer in time.
  bool set_faults(const std::vector<size_t> &channels, const FaultSettings &fault);
};

void ApiServer::Impl::routes() {
  http.set_pre_routing_handler(
      [this](const httplib::Request &req, httplib::Response &res) { return screen(req, res); });
  http.set_exception_handler(
      [](const httplib::Request &, httplib::Response &res, std::exception_ptr) {
        fail(res, 500, "", "the request could not be served");
      });
  http.set_error_handler([](const httplib::Request &req, httplib::Response &res) {
    if (!res.body.empty()) return;
    if (res.status == 404)
      fail(res, 404, "path", fmt::format("no such resource: {} {}", req.method, req.path));
    else if (res.status == 413)
      fail(res, 413, "body", fmt::format("expected a body of at most {} bytes", kMaxBody));
    else
      fail(res, res.status, "", "the request could not be served");
  });
  read_routes();
  point_routes();
  storm_routes();
  fault_routes();
  stream_route();
  metrics_route();
  http.Post("/api/reload", [this](const httplib::Request &req, httplib::Response &res) {
    for (Worker *w : parts.workers) w->each_channel([](Channel &ch) { ch.reload(); });
    log_write(req, "reloads every channel");
    reply(res, 200, {{"reloaded", parts.channels.size()}});
  });
}

void ApiServer::Impl::read_routes() {
  http.Get("/api/station", [this](const httplib::Request &, httplib::Response &res) {
    auto snaps = snapshot_channels(parts, by_worker);
    if (!snaps) return busy(res);
    size_t up = 0;
    for (const ChannelSnap &s : *snaps) up += s.state.link_up ? 1 : 0;
    const Station &s = *parts.station;
    reply(res, 200,
          {{"file", s.file},
           {"outstations", parts.outstations.size()},
           {"channels", parts.channels.size()},
           {"links_up", up},
           {"workers", parts.workers.size()},
           {"sources", s.sources.size()},
           {"event_store", !s.event_store.empty()}});
  });
  http.Get("/api/outstations", [this](const httplib::Request &req, httplib::Response &res) {
    auto snaps = snapshot_channels(parts, by_worker);
    if (!snaps) return busy(res);
    std::string q = req.get_param_value("q");
    json out = json::array();
    for (size_t i = 0; i < parts.outstations.size(); ++i) {
      json o = outstation_json(parts, i, *snaps);
      if (q.empty() || o["name"].get<std::string>().find(q) != std::string::npos)
        out.push_back(std::move(o));
    }
    reply(res, 200, out);
  });
  http.Get(R"(/api/outstations/([^/]+))",
           [this](const httplib::Request &req, httplib::Response &res) {
             auto i = outstation_of(req.matches[1], res);
             if (!i) return;
             auto snaps = snapshot_channels(parts, by_worker);
             if (!snaps) return busy(res);
             json o = outstation_json(parts, *i, *snaps);
             json chans = json::array();
             for (size_t c : parts.outstations[*i].channels)
               chans.push_back(channel_json(parts, c, (*snaps)[c]));
             o["channels"] = chans;
             reply(res, 200, o);
           });
  http.Get("/api/channels", [this](const httplib::Request &, httplib::Response &res) {
    auto snaps = snapshot_channels(parts, by_worker);
    if (!snaps) return busy(res);
    json out = json::array();
    for (size_t i = 0; i < snaps->size(); ++i) out.push_back(channel_json(parts, i, (*snaps)[i]));
    reply(res, 200, out);
  });
  http.Get(R"(/api/channels/([^/]+))", [this](const httplib::Request &req, httplib::Response &res) {
    auto i = channel_of(req.matches[1], res);
    if (!i) return;
    auto snaps = snapshot_channels(parts, by_worker);
    if (!snaps) return busy(res);
    reply(res, 200, channel_json(parts, *i, (*snaps)[*i]));
  });
  http.Get("/api/sources", [this](const httplib::Request &, httplib::Response &res) {
    if (!parts.gateway) return reply(res, 200, json::array());
    Gateway *g = parts.gateway;
    auto views = on_worker<std::vector<Gateway::SourceView>>(*parts.workers[0],
                                                             [g] { return g->source_views(); });
    if (!views) return busy(res);
    reply(res, 200, sources_json(*views));
  });
  http.Get("/api/events/backlog", [this](const httplib::Request &, httplib::Response &res) {
    if (!parts.gateway) return reply(res, 200, backlog_json(false, {}));
    Gateway *g = parts.gateway;
    auto backlog = on_worker<std::vector<EventLog::Backlog>>(*parts.workers[0],
                                                             [g] { return g->events().backlog(); });
    if (!backlog) return busy(res);
    reply(res, 200, backlog_json(g->events().durable(), *backlog));
  });
}

void ApiServer::Impl::point_routes() {
  http.Get(R"(/api/outstations/([^/]+)/points/([^/]+))",
           [this](const httplib::Request &req, httplib::Response &res) {
             auto i = outstation_of(req.matches[1], res);
             if (!i) return;
             auto f = family_in(req.matches[2], res);
             if (f) reply(res, 200, points_json(parts, *i, *f));
           });
  http.Get(R"(/api/outstations/([^/]+)/points/([^/]+)/([^/]+))", [this](const httplib::Request &req,
                                                                        httplib::Response &res) {
    auto i = outstation_of(req.matches[1], res);
    if (!i) return;
    auto f = family_in(req.matches[2], res);
    if (!f) return;
    auto appno = number_in<int>(req.matches[3].str());
    auto pt = appno ? point_json(parts, *i, *f, *appno) : std::nullopt;
    if (!pt)
      return fail(res, 404, "appno",
                  fmt::format("no {} point {}", req.matches[2].str(), req.matches[3].str()));
    reply(res, 200, *pt);
  });
  http.Put(R"(/api/outstations/([^/]+)/points/([^/]+)/([^/]+))",
           [this](const httplib::Request &req, httplib::Response &res) { write_point(req, res); });
  http.Get(R"(/api/outstations/([^/]+)/soe)",
           [this](const httplib::Request &req, httplib::Response &res) {
             auto i = outstation_of(req.matches[1], res);
             if (!i) return;
             int64_t after = -1;
             size_t limit = 100;
             if (req.has_param("after")) {
               auto a = number_in<int64_t>(req.get_param_value("after"));
               if (!a || *a < -1)
                 return fail(res, 400, "after", "expected a sequence number, -1 or more");
               after = *a;
             }
             if (req.has_param("limit")) {
               auto l = number_in<size_t>(req.get_param_value("limit"));
               if (!l || *l < 1 || *l > 4096) return fail(res, 400, "limit", "expected 1 to 4096");
               limit = *l;
             }
             reply(res, 200, soe_json(parts, *i, after, limit));
           });
}

void ApiServer::Impl::write_point(const httplib::Request &req, httplib::Response &res) {
  auto i = outstation_of(req.matches[1], res);
  if (!i) return;
  auto f = family_in(req.matches[2], res);
  if (!f) return;
  const ServedOutstation &so = parts.outstations[*i];
  auto appno = number_in<int>(req.matches[3].str());
  const Point *pt = appno ? find_point(*so.config, *f, *appno) : nullptr;
  if (!pt)
    return fail(res, 404, "appno",
                fmt::format("no {} point {}", req.matches[2].str(), req.matches[3].str()));
  if (*f == Family::yk)
    return fail(res, 400, "family", "telecontrol points are operated by a master, not written");
  if (pt->source) return fail(res, 409, "appno", "the point is read from a field device");
  if (!so.plant) return fail(res, 409, "outstation", "the outstation has no simulation");
  auto body = body_of(req, res);
  if (!body) return;
  if (!body->contains("value")) return fail(res, 400, "value", "missing");
  std::string why;
  auto value = value_for(*f, (*body)["value"], why);
  if (!value) return fail(res, 400, "value", why);
  Simulation *plant = so.plant;
  Family fam = *f;
  int n = *appno;
  double v = *value;
  auto done = on_worker<bool>(*parts.workers[so.home],
                              [plant, fam, n, v] { return plant->write(fam, n, v); });
  if (!done) return busy(res);
  log_write(req, fmt::format("sets {} {} of outstation {} ({}) to {}", family_name(fam), n, *i,
                             standin::gbk_to_utf8(so.config->task.name), v));
  reply(res, 200, *point_json(parts, *i, fam, n));
}

void ApiServer::Impl::storm_routes() {
  http.Post("/api/storm",
            [this](const httplib::Request &req, httplib::Response &res) { start_storm(req, res); });
  http.Get("/api/storm", [this](const httplib::Request &, httplib::Response &res) {
    auto going = storms->progress();
    if (!going) return busy(res);
    json out = json::array();
    for (const StormProgress &p : *going)
      out.push_back({{"id", p.id},
                     {"outstations", p.outstations},
                     {"count", p.count},
                     {"spread_ms", p.spread_ms},
                     {"done", p.done},
                     {"of", p.total}});
    reply(res, 200, out);
  });
  http.Delete("/api/storm", [this](const httplib::Request &req, httplib::Response &res) {
    storms->cancel();
    log_write(req, "ends every storm");
    reply(res, 200, {{"cancelled", true}});
  });
}

// The outstations a storm names: every one (left out), a list of indices, a range
// {"first", "count"}, or a pattern of names ("rtu-1*").
std::optional<std::vector<size_t>> ApiServer::Impl::storm_outstations(const json &body,
                                                                      BodyFields &f) {
  std::vector<size_t> out;
  size_t n = parts.outstations.size();
  if (!body.contains("outstations")) {
    for (size_t i = 0; i < n; ++i) out.push_back(i);
    return out;
  }
  const json &o = body["outstations"];
  if (o.is_string()) {
    std::string pattern = o.get<std::string>();
    for (size_t i = 0; i < n; ++i)
      if (fnmatch(pattern.c_str(),
                  standin::gbk_to_utf8(parts.outstations[i].config->task.name).c_str(), 0) == 0)
        out.push_back(i);
    return out;
  }
  if (o.is_array() && o.size() <= n) {
    for (const json &i : o) {
      if (!i.is_number_unsigned() || i.get<uint64_t>() >= n) {
        f.bad("outstations", fmt::format("expected indices from 0 to {}", n - 1));
        return std::nullopt;
      }
      out.push_back(i.get<size_t>());
    }
    return out;
  }
  if (o.is_object()) {
    BodyFields range(o, {"first", "count"});
    auto first = range.integer("first", 0, static_cast<int64_t>(n) - 1, 0);
    auto count = range.integer("count", 1, static_cast<int64_t>(n), static_cast<int64_t>(n));
    if (range.ok() && first + count <= static_cast<int64_t>(n)) {
      for (int64_t i = first; i < first + count; ++i) out.push_back(static_cast<size_t>(i));
      return out;
    }
  }
  f.bad("outstations",
        "expected a list of indices, {\"first\": i, \"count\": n} within the station, or a "
        "pattern of names");
  return std::nullopt;
}

void ApiServer::Impl::start_storm(const httplib::Request &req, httplib::Response &res) {
  auto body = body_of(req, res);
  if (!body) return;
  BodyFields f(*body, {"outstations", "points", "count", "spread_ms"});
  int count = static_cast<int>(f.integer("count", 1, 100'000, 1));
  int spread = static_cast<int>(f.integer("spread_ms", 0, 3'600'000, 0));
  std::vector<int> wanted;
  if (f.ok() && body->contains("points")) {
    const json &p = (*body)["points"];
    if (!p.is_array() || p.empty() || p.size() > 4096)
      f.bad("points", "expected a list of teleindication application numbers");
    for (const json &a : p.is_array() ? p : json::array()) {
      if (!a.is_number_integer()) {
        f.bad("points", "expected a list of teleindication application numbers");
        break;
      }
      wanted.push_back(a.get<int>());
    }
  }
  std::optional<std::vector<size_t>> chosen;
  if (f.ok()) chosen = storm_outstations(*body, f);
  if (!f.ok()) return fail(res, 400, f.field(), f.why());
  std::vector<std::pair<size_t, StormTarget>> targets;
  for (size_t i : *chosen) {
    const ServedOutstation &so = parts.outstations[i];
    if (!so.plant) continue;
    StormTarget t{so.plant, {}};
    for (const Point &pt : points(*so.config, Family::yx)) {
      bool listed =
          wanted.empty() || std::find(wanted.begin(), wanted.end(), pt.appno) != wanted.end();
      if (pt.appno >= 0 && !pt.source && listed) t.points.push_back(pt.appno);
    }
    if (!t.points.empty()) targets.push_back({i, std::move(t)});
  }
  if (targets.empty())
    return fail(res, 409, wanted.empty() ? "outstations" : "points",
                "no simulated outstation named has such teleindication points");
  if (static_cast<int64_t>(targets.size()) * count > kMaxStormChanges)
    return fail(res, 400, "count",
                fmt::format("a storm makes at most {} changes in all", kMaxStormChanges));
  size_t n = targets.size();
  uint64_t id = storms->start(std::move(targets), count, spread);
  if (id == 0) return fail(res, 409, "", fmt::format("{} storms run already", Storms::kMaxRunning));
  log_write(req, fmt::format("starts storm {}: {} change(s) on each of {} outstation(s) over {} ms",
                             id, count, n, spread));
  reply(res, 200,
        {{"id", id},
         {"outstations", n},
         {"count", count},
         {"spread_ms", spread},
         {"changes", static_cast<uint64_t>(n) * static_cast<uint64_t>(count)}});
}

bool ApiServer::Impl::set_faults(const std::vector<size_t> &chosen, const FaultSettings &fault) {
  std::vector<std::vector<Channel *>> mine(parts.workers.size());
  for (size_t i : chosen) mine[parts.channels[i].worker].push_back(parts.channels[i].channel);
  auto done = on_every_worker<bool>(parts.workers, [mine, fault](size_t k) {
    for (Channel *ch : mine[k]) ch->set_fault(fault);
    return true;
  });
  return done.has_value();
}

void ApiServer::Impl::fault_routes() {
  http.Put(R"(/api/channels/([^/]+)/fault)",
           [this](const httplib::Request &req, httplib::Response &res) { put_fault(req, res); });
  http.Delete(R"(/api/channels/([^/]+)/fault)",
              [this](const httplib::Request &req, httplib::Response &res) {
                auto i = channel_of(req.matches[1], res);
                if (!i) return;
                if (!set_faults({*i}, {})) return busy(res);
                log_write(req, fmt::format("clears the fault of channel {}", req.matches[1].str()));
                reply(res, 200, {{"cleared", 1}});
              });
  http.Get("/api/faults", [this](const httplib::Request &, httplib::Response &res) {
    auto snaps = snapshot_channels(parts, by_worker);
    if (!snaps) return busy(res);
    json out = json::array();
    for (size_t i = 0; i < snaps->size(); ++i)
      if ((*snaps)[i].fault.any()) out.push_back(channel_json(parts, i, (*snaps)[i]));
    reply(res, 200, out);
  });
  http.Delete("/api/faults", [this](const httplib::Request &req, httplib::Response &res) {
    std::vector<size_t> all;
    for (size_t i = 0; i < parts.channels.size(); ++i) all.push_back(i);
    if (!set_faults(all, {})) return busy(res);
    log_write(req, "clears the faults of every channel");
    reply(res, 200, {{"cleared", all.size()}});
  });
}

void ApiServer::Impl::put_fault(const httplib::Request &req, httplib::Response &res) {
  auto i = channel_of(req.matches[1], res);
  if (!i) return;
  auto body = body_of(req, res);
  if (!body) return;
  BodyFields f(*body, {"down", "delay_ms", "drop_rate", "corrupt_rate", "seed"});
  FaultSettings fault;
  fault.down = f.boolean("down", false);
  fault.delay_ms = static_cast<int>(f.integer("delay_ms", 0, kMaxDelayMs, 0));
  fault.drop_rate = f.number("drop_rate", 0, 1, 0);
  fault.corrupt_rate = f.number("corrupt_rate", 0, 1, 0);
  fault.seed = static_cast<uint32_t>(f.integer("seed", 0, UINT32_MAX, 1));
  if (!f.ok()) return fail(res, 400, f.field(), f.why());
  if (!set_faults({*i}, fault)) return busy(res);
  log_write(req, fmt::format("puts a fault on channel {}: down {}, delay {} ms, drop rate {}, "
                             "corrupt rate {}",
                             req.matches[1].str(), fault.down, fault.delay_ms, fault.drop_rate,
                             fault.corrupt_rate));
  auto snaps = snapshot_channels(parts, by_worker);
  if (!snaps) return busy(res);
  reply(res, 200, channel_json(parts, *i, (*snaps)[*i]));
}

void ApiServer::Impl::stream_route() {
  http.Get("/api/stream", [this](const httplib::Request &req, httplib::Response &res) {
    unsigned kinds = kStreamLog | kStreamMonitor | kStreamEvents;
    if (req.has_param("kinds")) {
      kinds = 0;
      std::string list = req.get_param_value("kinds") + ",";
      for (size_t at = 0, comma; (comma = list.find(',', at)) != std::string::npos;
           at = comma + 1) {
        std::string k = list.substr(at, comma - at);
        unsigned bit = k == "log"       ? 1u * kStreamLog
                       : k == "monitor" ? 1u * kStreamMonitor
                       : k == "events"  ? 1u * kStreamEvents
                                        : 0u;
        if (!bit) return fail(res, 400, "kinds", "expected a list of log, monitor and events");
        kinds |= bit;
      }
    }
    std::string peer = peer_of(req);
    std::shared_ptr<Stream::Client> client = stream->join(kinds, peer);
    if (!client)
      return fail(res, 503, "",
                  fmt::format("the stream has {} clients already", Stream::kMaxClients));
    parts.out->log(spdlog::level::info, -1, fmt::format("api: {} opens the stream", peer));
    res.set_header("Cache-Control", "no-cache");
    auto greeted = std::make_shared<bool>(false);
    res.set_chunked_content_provider(
        "text/event-stream",
        [this, client, greeted](size_t, httplib::DataSink &sink) {
          std::string text;
          if (!*greeted) {
            *greeted = true;
            text = ": stream open\n\n";
            return sink.write(text.data(), text.size());
          }
          if (!stream->next(*client, text, std::chrono::seconds(1))) return false;
          if (text.empty()) text = ": idle\n\n";
          return sink.write(text.data(), text.size());
        },
        // When the connection ends, however it ended.
        [this, client](bool) {
          if (stream->leave(client))
            parts.out->log(
                spdlog::level::warn, -1,
                fmt::format("api: stream client {} dropped: it did not keep up", client->peer));
        });
  });
}

void ApiServer::Impl::metrics_route() {
  http.Get("/metrics", [this](const httplib::Request &, httplib::Response &res) {
    auto snaps = snapshot_channels(parts, by_worker);
    const std::vector<LineStats *> *stats = &parts.stats;
    auto lines =
        on_every_worker<LineStats>(parts.workers, [stats](size_t k) { return *(*stats)[k]; });
    std::vector<Gateway::SourceView> sources;
    std::vector<EventLog::Backlog> backlog;
    if (parts.gateway && snaps && lines) {
      Gateway *g = parts.gateway;
      using Both = std::pair<std::vector<Gateway::SourceView>, std::vector<EventLog::Backlog>>;
      auto both = on_worker<Both>(*parts.workers[0], [g] {
        return Both{g->source_views(), g->events().backlog()};
      });
      if (!both) return busy(res);
      sources = std::move(both->first);
      backlog = std::move(both->second);
    }
    if (!snaps || !lines) return busy(res);
    MetricsInput in{&*snaps, {}, &sources, &backlog, stream->clients(), stream->dropped()};
    for (const LineStats &l : *lines) in.lines += l;
    res.set_content(metrics_text(parts, in), "text/plain; version=0.0.4; charset=utf-8");
  });
}

// Made by hand, on the thread of the driver: one string, the frame in hex.
void ApiServer::monitor(const standin::MonitorRecord &rec) {
  Stream &s = *impl_->stream;
  if (!s.wants(kStreamMonitor)) return;
  static const char digits[] = "0123456789ABCDEF";
  std::string text = fmt::format(R"({{"channel":{},"dir":"{}","frame":")", rec.chanNo,
                                 rec.dir == standin::Direction::rx ? "rx" : "tx");
  text.reserve(text.size() + 3 * rec.frame.size() + 16);
  for (size_t i = 0; i < rec.frame.size(); ++i) {
    if (i) text += ' ';
    text += digits[rec.frame[i] >> 4];
    text += digits[rec.frame[i] & 15];
  }
  text += R"(","desc":)";
  text += json(rec.desc).dump(-1, ' ', false, json::error_handler_t::replace);
  text += '}';
  s.publish(kStreamMonitor, text);
}

ApiServer::ApiServer(StationParts parts, ApiOptions options)
    : impl_(std::make_unique<Impl>(std::move(parts), std::move(options))) {}

ApiServer::~ApiServer() { stop(); }

bool ApiServer::bind(std::string &error) {
  Impl &m = *impl_;
  if (!m.options.token_file.empty()) {
    std::ifstream in(m.options.token_file);
    if (!in || !std::getline(in, m.token)) {
      error = fmt::format("cannot read the API token from {}", m.options.token_file);
      return false;
    }
    while (!m.token.empty() && std::isspace(static_cast<unsigned char>(m.token.back())))
      m.token.pop_back();
    if (m.token.size() < 16) {
      error =
          fmt::format("the API token in {} is shorter than 16 characters", m.options.token_file);
      return false;
    }
  }
  m.queue = std::make_unique<HttpQueue>(kHttpThreads, kHttpWaiting);
  m.http.new_task_queue = [&m] { return m.queue->handle(); };
  m.http.set_payload_max_length(kMaxBody);
  m.http.set_keep_alive_timeout(2);
  m.http.set_read_timeout(5);
  m.http.set_write_timeout(5);
  m.routes();
  std::string root = m.options.web_root;
  if (root.empty()) {
    std::string index = find_beside_executable({ZELHOST_WEB_INSTALLED});
    if (!index.empty()) root = index.substr(0, index.rfind('/'));
  }
  if (!root.empty() && !m.http.set_mount_point("/", root)) {
    error = fmt::format("the page's folder {} cannot be served", root);
    return false;
  }
  asio::error_code ec;
  asio::ip::address a = asio::ip::make_address(m.options.address, ec);
  if (ec) {
    error = fmt::format("the API's address {} is not an IP address", m.options.address);
    return false;
  }
  if (!a.is_loopback() && m.options.allow.empty() && m.token.empty()) {
    error = fmt::format(
        "the API listens beyond loopback ({}) only with --http-allow or --http-token-file",
        m.options.address);
    return false;
  }
  int port = m.options.port;
  bool bound = port == 0 ? (port = m.http.bind_to_any_port(m.options.address)) > 0
                         : m.http.bind_to_port(m.options.address, port);
  if (!bound) {
    error = fmt::format("the API cannot listen on {}:{}", m.options.address, m.options.port);
    return false;
  }
  std::string where = endpoint_text(a, static_cast<uint16_t>(port));
  Output &out = *m.parts.out;
  out.announce(fmt::format("api: http://{}/", where));
  out.log(spdlog::level::info, -1, fmt::format("api on http://{}/", where));
  if (m.options.allow.empty() && !a.is_loopback())
    out.log(spdlog::level::warn, -1,
            fmt::format("api listening on {} without an allow list: any host that reaches this "
                        "machine and has the token can steer the station",
                        where));
  Stream *stream = m.stream.get();
  out.tap_log([stream](spdlog::level::level_enum level, int chanNo, const std::string &text) {
    if (!stream->wants(kStreamLog)) return;
    stream->publish(kStreamLog, json{{"level", spdlog::level::to_string_view(level).data()},
                                     {"channel", chanNo < 0 ? json(nullptr) : json(chanNo)},
                                     {"text", text}}
                                    .dump(-1, ' ', false, json::error_handler_t::replace));
  });
  m.running = true;
  return true;
}

size_t ApiServer::descriptors() { return HttpQueue::descriptors(kHttpThreads, kHttpWaiting); }

void ApiServer::serve() {
  Impl &m = *impl_;
  if (m.running && !m.thread.joinable())
    m.thread = std::thread([&m] { m.http.listen_after_bind(); });
}

void ApiServer::stop() {
  Impl &m = *impl_;
  if (!m.running) return;
  m.running = false;
  m.parts.out->tap_log(nullptr);
  m.stream->stop();
  m.queue->stop_waiting();
  m.http.stop();
  m.storms->cancel();
  if (m.thread.joinable()) m.thread.join();
}

}  // namespace zelhost
