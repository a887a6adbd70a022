// SPDX-License-Identifier: MIT
// The API's reads and writes against zelhost as a process: what it shows of outstations,
// channels and points matches what a master sees on the line; writes of simulated points
// reach the master (an SOE record for a switched teleindication) and are logged with the
// peer; every bad request gets its 4xx naming the field; the token and the allow list
// keep others out; and no request, however made, stops the station from answering.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "api_host.h"
#include "test_master.h"
#include "test_support/timeouts.h"

namespace {

using kztest::Bytes;
using kztest::request;
using nlohmann::json;
using zhtest::ApiHost;
using zhtest::Master;
using zhtest::read_soe;

// Starts a zelhost for each test and compares what its HTTP API says with what a master reads from
// the same outstation on its channel port. Writes go in by PUT and are then looked for in the
// API's reads, in the master's SOE replies and in the process output. Most tests use
// copies_station, where ports[i] leads to outstation i. The others provoke refusals with bad
// requests, a missing token or an address outside the allow list, send random requests, run the
// documented curl lines, or follow the event store's backlog.
TEST(ApiReads, StationOutstationsAndChannelsMatchTheLine) {
  ApiHost h(zhtest::copies_station(3), {}, 3);
  ASSERT_TRUE(h.ok()) << h.process->output();
  ApiHost::Reply st = h.get("/api/station");
  ASSERT_EQ(st.status, 200) << st.text;
  EXPECT_EQ(st.body["outstations"], 3);
  EXPECT_EQ(st.body["channels"], 3);
  EXPECT_EQ(st.body["links_up"], 0);

  // Only the middle outstation gets a master, so the other two must still show no master or a link
  // that is down.
  Master m(zhtest::connect_loopback(h.ports[1]));
  ASSERT_TRUE(m.ok());
  // Each exchange waits for its reply, so the counters read below are settled: five requests in
  // and five replies out.
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(m.exchange(request(0xA2, 1, {0})));
  ApiHost::Reply list = h.get("/api/outstations");
  ASSERT_EQ(list.status, 200) << list.text;
  ASSERT_EQ(list.body.size(), 3u);
  EXPECT_EQ(list.body[0]["name"], "rtu-0");
  EXPECT_EQ(list.body[1]["link"], "up");
  EXPECT_EQ(list.body[1]["master"], true);
  EXPECT_EQ(list.body[0]["master"], false);
  EXPECT_EQ(list.body[2]["link"], "down");
  EXPECT_EQ(h.get("/api/outstations?q=rtu-2").body.size(), 1u);

  ApiHost::Reply one = h.get("/api/outstations/1");
  ASSERT_EQ(one.status, 200) << one.text;
  const json &ch = one.body["channels"][0];
  EXPECT_EQ(ch["link_up"], true);
  EXPECT_EQ(ch["frames_in"], 5);
  EXPECT_EQ(ch["frames_out"], 5);
  // Only the start is compared, because the system chooses the port on the master's side.
  EXPECT_TRUE(ch["peer"].get<std::string>().rfind("127.0.0.1:", 0) == 0) << ch;
  // The number comes from the reply: each copy is configured with channel number 1, so the one in
  // use is not assumed here.
  EXPECT_EQ(h.get("/api/channels/" + std::to_string(ch["number"].get<int>())).body["frames_in"], 5);
  EXPECT_EQ(h.get("/api/channels").body.size(), 3u);
  EXPECT_EQ(h.get("/api/sources").body, json::array());
  EXPECT_EQ(h.get("/api/events/backlog").body["store"], false);
}

TEST(ApiPoints, ReadsWhatTheFileGaveAndWritesReachTheMaster) {
  ApiHost h(zhtest::copies_station(2), {}, 2);
  ASSERT_TRUE(h.ok()) << h.process->output();
  ApiHost::Reply yc = h.get("/api/outstations/1/points/yc");
  ASSERT_EQ(yc.status, 200) << yc.text;
  ASSERT_EQ(yc.body.size(), 8u);
  EXPECT_EQ(yc.body[3]["value"], 100.0);
  EXPECT_EQ(yc.body[3]["writable"], true);
  EXPECT_EQ(h.get("/api/outstations/1/points/dd/2").body["value"], 10);

  struct Write {
    const char *path;
    const char *body;
    json value;
  };
  // The values sit where a conversion would show: a negative fraction, the highest 32-bit counter,
  // and a boolean that reads back as 1. Each is checked in the reply to the write and again in a
  // read of its own.
  for (const Write &w :
       {Write{"/api/outstations/1/points/yc/3", R"({"value": -12.5})", -12.5},
        Write{"/api/outstations/1/points/dd/2", R"({"value": 4294967295})", 4294967295u},
        Write{"/api/outstations/1/points/yx/7", R"({"value": true})", 1}}) {
    ApiHost::Reply r = h.call("PUT", w.path, w.body);
    ASSERT_EQ(r.status, 200) << w.path << " " << r.text;
    EXPECT_EQ(r.body["value"], w.value) << w.path;
    EXPECT_EQ(h.get(w.path).body["value"], w.value) << w.path;
  }
  // The switched teleindication reaches the master as an SOE record of its yx number;
  // the other outstation has none.
  Master m(zhtest::connect_loopback(h.ports[1]));
  ASSERT_TRUE(m.ok());
  // Point 7, with 8 points a group, is group 0 position 7, so the record reads 0 * 8 + 7 = 7 with
  // state 1. The telemetry and counter writes before it leave no SOE record.
  EXPECT_EQ(read_soe(m), (std::vector<std::pair<int, int>>{{7, 1}}));
  Master other(zhtest::connect_loopback(h.ports[0]));
  EXPECT_TRUE(read_soe(other).empty());
  ApiHost::Reply soe = h.get("/api/outstations/1/soe");
  ASSERT_EQ(soe.body["records"].size(), 1u) << soe.text;
  // The numbers start at 1000 for application number 0, so point 7 has number 1007.
  EXPECT_EQ(soe.body["records"][0]["yx_no"], 1007);
  // The one record does not count as coming after 0, so the list is empty.
  EXPECT_EQ(h.get("/api/outstations/1/soe?after=0").body["records"].size(), 0u);
  // Every write is in the log with the peer that made it.
  // Each thread of the API writes its lines through a buffer of its own: the last write's
  // line may come after the first's has been read.
  EXPECT_NE(h.process->wait_for("api: 127.0.0.1:"), std::string::npos);
  EXPECT_NE(h.process->wait_for("sets yx 7 of outstation 1 (rtu-1) to 1"), std::string::npos)
      << h.process->output();
  ApiHost::Reply reload = h.call("POST", "/api/reload");
  EXPECT_EQ(reload.status, 200);
  EXPECT_NE(h.process->wait_for("reloads every channel"), std::string::npos);
}

TEST(ApiErrors, EachBadRequestGetsItsStatusAndField) {
  ApiHost h(zhtest::copies_station(2), {}, 2);
  ASSERT_TRUE(h.ok()) << h.process->output();
  struct Case {
    const char *method, *path, *body;
    int status;
    const char *field;
  };
  // Several cases lie just past a limit: outstation 2 is the first beyond the two copies,
  // 4294967296 is one more than 32 bits hold, and 1e39 is above the largest single-precision
  // value, about 3.4e38. Others look like numbers without being plain digits, such as 1e3 for an
  // application number.
  const Case cases[] = {
      {"GET", "/api/nothing", "", 404, "path"},
      {"GET", "/api/outstations/2", "", 404, "outstation"},
      {"GET", "/api/outstations/x", "", 404, "outstation"},
      {"GET", "/api/outstations/-1/points/yc", "", 404, "outstation"},
      {"GET", "/api/outstations/0/points/zz", "", 404, "family"},
      {"GET", "/api/outstations/0/points/yc/99", "", 404, "appno"},
      {"GET", "/api/outstations/0/points/yc/1e3", "", 404, "appno"},
      {"GET", "/api/channels/77", "", 404, "channel"},
      {"GET", "/api/outstations/0/soe?limit=0", "", 400, "limit"},
      {"GET", "/api/outstations/0/soe?after=x", "", 400, "after"},
      {"PUT", "/api/outstations/0/points/yx/1", "{", 400, "body"},
      {"PUT", "/api/outstations/0/points/yx/1", "[1]", 400, "body"},
      {"PUT", "/api/outstations/0/points/yx/1", "{}", 400, "value"},
      {"PUT", "/api/outstations/0/points/yx/1", R"({"value": 2})", 400, "value"},
      {"PUT", "/api/outstations/0/points/yx/1", R"({"value": "1"})", 400, "value"},
      {"PUT", "/api/outstations/0/points/dd/1", R"({"value": -1})", 400, "value"},
      {"PUT", "/api/outstations/0/points/dd/1", R"({"value": 1.5})", 400, "value"},
      {"PUT", "/api/outstations/0/points/dd/1", R"({"value": 4294967296})", 400, "value"},
      {"PUT", "/api/outstations/0/points/yc/1", R"({"value": 1e39})", 400, "value"},
      {"PUT", "/api/outstations/0/points/yc/1", R"({"value": null})", 400, "value"},
      {"PUT", "/api/outstations/0/points/yc/100", R"({"value": 1})", 404, "appno"},
      {"PUT", "/api/outstations/5/points/yc/1", R"({"value": 1})", 404, "outstation"},
  };
  for (const Case &c : cases) {
    ApiHost::Reply r = h.call(c.method, c.path, c.body);
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.path << " " << c.body << ": " << r.text;
    // An object without the field gives null here, so the case fails with its message instead of
    // throwing.
    EXPECT_EQ(r.body.value("field", json()), c.field) << c.method << " " << c.path << " " << c.body;
    EXPECT_TRUE(r.body.contains("error")) << r.text;
  }
  // The body is blanks only, which is no JSON either; the 413 shows that its size is judged before
  // its content.
  ApiHost::Reply big = h.call("PUT", "/api/outstations/0/points/yc/1", std::string(100000, ' '));
  EXPECT_EQ(big.status, 413) << big.text;
}

TEST(ApiErrors, AStaticOutstationIsNotWritten) {
  std::string station = zhtest::copies_station(1);
  // The line goes in right before yc_period_ms and so lands in the simulation table of the
  // station. The point and the value sent below are good, which leaves the outstation as the
  // reason for the refusal.
  station.replace(station.find("yc_period_ms"), 0, "enabled = false\n");
  ApiHost h(station);
  ASSERT_TRUE(h.ok()) << h.process->output();
  ApiHost::Reply r = h.call("PUT", "/api/outstations/0/points/yx/1", R"({"value": 1})");
  EXPECT_EQ(r.status, 409) << r.text;
  EXPECT_EQ(r.body["field"], "outstation");
}

TEST(ApiAccess, ATokenIsAskedForAndNeverShown) {
  const std::string token = "s3cr3t-t0ken-0123456789";
  std::string file = ::testing::TempDir() + "zelhost-api-token-" + std::to_string(::getpid());
  // The file ends in a newline while the header accepted below has none, so the line end must not
  // count as part of the token.
  std::ofstream(file) << token << "\n";
  ApiHost h(zhtest::copies_station(1), {"--http-token-file", file});
  ASSERT_TRUE(h.ok()) << h.process->output();
  ApiHost::Reply none = h.get("/api/station");
  EXPECT_EQ(none.status, 401);
  EXPECT_EQ(none.body["field"], "Authorization");
  EXPECT_EQ(h.get("/api/station", {{"Authorization", "Bearer wrong"}}).status, 401);
  // The right token with one character more must fail too, so matching its beginning is not
  // enough. This request also shows that /metrics asks for the token.
  EXPECT_EQ(h.get("/metrics", {{"Authorization", "Bearer " + token + "x"}}).status, 401);
  EXPECT_EQ(h.get("/api/station", {{"Authorization", "Bearer " + token}}).status, 200);
  // Searched last, so that the output covers the start as well as the refused and accepted
  // requests.
  EXPECT_EQ(h.process->output().find(token), std::string::npos);
}

TEST(ApiAccess, AnAllowListRefusesOthersAndBeyondLoopbackNeedsOne) {
  ApiHost h(zhtest::copies_station(1), {"--http-allow", "10.0.0.0/8"});
  ASSERT_TRUE(h.ok()) << h.process->output();
  ApiHost::Reply r = h.get("/api/station");
  EXPECT_EQ(r.status, 403) << r.text;
  EXPECT_TRUE(r.body.contains("error"));

  // The station file is written again with the same text the first host was started from, so only
  // the listening address and the missing access option differ.
  zhtest::HostProcess open(
      {ZELHOST_EXE, h.file("station.toml", zhtest::copies_station(1)), "--http", "0.0.0.0:0"});
  // Signal 0 asks for no termination: the program has to end by itself, with status 2.
  EXPECT_EQ(open.stop(0, 10000), 2);
  EXPECT_NE(open.output().find("needs --http-allow or --http-token-file"), std::string::npos)
      << open.output();
}

// Requests made of random parts, valid and not, in any order: each gets an answer below
// 500, with a JSON error for every 4xx, and the station answers its master throughout.
TEST(ApiRobustness, RandomRequestsNeverHarmTheStation) {
  ApiHost h(zhtest::copies_station(2), {}, 2);
  ASSERT_TRUE(h.ok()) << h.process->output();
  Master m(zhtest::connect_loopback(h.ports[0]));
  ASSERT_TRUE(m.ok());
  // The fixed seed repeats the same requests in each run with the same standard library, so a
  // failure can be reproduced.
  std::mt19937 rng(20260305);
  // Besides good paths there are an outstation number too large for 64 bits, an encoded zero byte
  // and a negative application number. The storm and fault paths let a request change how the
  // station behaves for those that follow.
  const std::vector<std::string> paths = {"/api/station",
                                          "/api/outstations",
                                          "/api/outstations/0",
                                          "/api/outstations/1/points/yx",
                                          "/api/outstations/0/points/yc/3",
                                          "/api/outstations/1/points/yx/2",
                                          "/api/outstations/0/points/dd/1",
                                          "/api/outstations/0/points/yk/0",
                                          "/api/channels",
                                          "/api/channels/1",
                                          "/api/outstations/0/soe",
                                          "/api/reload",
                                          "/api/storm",
                                          "/api/faults",
                                          "/api/channels/1/fault",
                                          "/metrics",
                                          "/api/events/backlog",
                                          "/api/sources",
                                          "/api/outstations/99999999999999999999",
                                          "/api/%00",
                                          "/api/outstations/0/points/yx/-5"};
  const std::vector<std::string> methods = {"GET", "PUT", "POST", "DELETE", "PATCH"};
  const std::vector<std::string> values = {
      "0",          "1",     "-1",     "true",       "null",
      "\"x\"",      "1e308", "-1e308", "4294967296", "0.5",
      "[]",         "{}",    "[1,2]",  "1e-9",       "12345678901234567890",
      "\"\\u0000\""};
  const std::vector<std::string> keys = {"value",        "count", "spread_ms", "outstations",
                                         "points",       "down",  "delay_ms",  "drop_rate",
                                         "corrupt_rate", "seed",  "x"};
  auto pick = [&](const auto &v) {
    // Both bounds are included, hence the size less one; the list must not be empty.
    return v[std::uniform_int_distribution<size_t>(0, v.size() - 1)(rng)];
  };
  int answered = 0;
  for (int i = 0; i < 600; ++i) {
    std::string body;
    // One body in four, on average, is of each kind: none at all, an object of up to three
    // members, up to 39 random bytes, or an object without its closing brace.
    switch (rng() % 4) {
      case 0:
        break;
      case 1: {
        body = "{";
        // k counts down to 1 and the comma is left out at 1, so two members give {"a":1,"b":2}.
        // Keys may repeat and values may have the wrong type, but the text itself is always an
        // object in form.
        for (auto k = rng() % 4; k > 0; --k)
          body += "\"" + pick(keys) + "\":" + pick(values) + (k > 1 ? "," : "");
        body += "}";
        break;
      }
      case 2:
        for (auto k = rng() % 40; k > 0; --k) body += static_cast<char>(rng() % 256);
        break;
      default:
        body = "{\"value\":" + pick(values);  // cut short
    }
    std::string path = pick(paths);
    ApiHost::Reply r = h.call(pick(methods), path, body);
    // A request without an answer is passed over here; the count after the loop allows at most 99
    // of the 600 to go that way.
    if (r.status == 0) continue;
    ++answered;
    ASSERT_LT(r.status, 500) << path << " " << body << ": " << r.text;
    if (r.status >= 400) {
      EXPECT_TRUE(r.body.contains("error")) << path << " " << r.text;
    }
    // The master is asked on the first round and on every 50th after it, over the connection
    // opened before the loop, so a dropped link would show.
    if (i % 50 == 0) {
      ASSERT_TRUE(m.exchange(request(0xA1, 1))) << "after " << path << " " << body;
    }
  }
  EXPECT_GT(answered, 500);
  // Random requests may have set a fault or started a storm, so both are cleared before the
  // master's last exchange.
  h.call("DELETE", "/api/faults");
  h.call("DELETE", "/api/storm");
  ASSERT_TRUE(m.exchange(request(0xA1, 1)));
}

}  // namespace

namespace {

// Every curl line of the API's reference, run in its order against the station it names.
TEST(ApiReference, EveryCurlExampleRuns) {
  std::ifstream doc(ZELHOST_API_DOC);
  ASSERT_TRUE(doc) << ZELHOST_API_DOC;
  ApiHost h(zhtest::copies_station(3), {}, 3);
  ASSERT_TRUE(h.ok()) << h.process->output();
  Master m(zhtest::connect_loopback(h.ports[1]));
  // A finished exchange makes sure that outstation 1 has its master before the first command runs.
  ASSERT_TRUE(m.exchange(request(0xA1, 1)));
  std::string api = "http://127.0.0.1:" + std::to_string(h.api_port);
  int examples = 0;
  for (std::string line; std::getline(doc, line);) {
    // Only lines indented by exactly four blanks and starting with curl are run; prose that
    // mentions curl is passed over.
    if (line.rfind("    curl ", 0) != 0) continue;
    ++examples;
    // The address goes into the shell variable API, so a line that uses $API reaches this host
    // whatever its port. The indent is cut off, and the parentheses send the output of the whole
    // line to /dev/null, even when it holds a pipe.
    std::string cmd = "API=" + api + "; (" + line.substr(4) + ") > /dev/null";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << line;
  }
  // Without a lower bound, a reference whose examples changed their indent would pass with nothing
  // run.
  EXPECT_GT(examples, 20);
  // The examples run in the order of the text and share one station, so those that set faults must
  // be followed by one that clears them.
  EXPECT_EQ(h.get("/api/faults").body.size(), 0u);
  EXPECT_NE(h.process->wait_for("clears the faults of every channel"), std::string::npos);
}

}  // namespace

namespace {

// The event store's backlog as the API and /metrics show it: the records of a write wait
// in the store (under --state-dir) until the master takes them.
TEST(ApiEvents, TheStoresBacklogFollowsWhatTheMasterTakes) {
  const std::string station = R"([task]
name = "kept"
handle = 1
[[yx]]
appno = 0
group = 0
count = 8
[[yx_number]]
no = 1000
appno = 0
count = 8
[[channel]]
number = 1
device = 1
transport = "tcp-server"
port = 0
[simulation]
yc_period_ms = 0
yx_period_ms = 0
dd_period_ms = 0
[event_store]
path = "events.db"
)";
  // The state folder lies outside the host's own folder, so the two checks below can tell which of
  // them the relative path "events.db" was taken from.
  std::filesystem::path state = std::filesystem::path(::testing::TempDir()) /
                                ("zelhost-api-state-" + std::to_string(::getpid()));
  std::filesystem::create_directories(state);
  {
    // The inner scope ends the host before the state folder is removed, so the database is not
    // deleted under a running process.
    ApiHost h(station, {"--state-dir", state.string()});
    ASSERT_TRUE(h.ok()) << h.process->output();
    EXPECT_TRUE(std::filesystem::exists(state / "events.db"));
    EXPECT_FALSE(std::filesystem::exists(h.dir / "events.db"));
    ASSERT_EQ(h.call("PUT", "/api/outstations/0/points/yx/3", R"({"value": 1})").status, 200);
    ApiHost::Reply b = h.get("/api/events/backlog");
    ASSERT_EQ(b.status, 200) << b.text;
    EXPECT_EQ(b.body["store"], true);
    // One switched point leaves two records in the store, but only one of them in the soe queue.
    EXPECT_EQ(b.body["records"], 2) << b.text;  // a change record and an SOE record
    EXPECT_NE(h.get("/metrics").text.find("zelhost_event_store_backlog{queue=\"soe\"} 1"),
              std::string::npos);
    Master m(zhtest::connect_loopback(h.ports[0]));
    // Reading the record is what takes it from the queue; point 3 gives 0 * 8 + 3 = 3 with state
    // 1.
    EXPECT_EQ(zhtest::read_soe(m), (std::vector<std::pair<int, int>>{{3, 1}}));
    auto deadline = std::chrono::steady_clock::now() + kztest::scaled(std::chrono::seconds(5));
    json queues;
    // A missing queue gives -1 and not 0, so it cannot pass for an empty one. The last reply stays
    // in `queues` for the failure message.
    auto soe_kept = [&] {
      queues = h.get("/api/events/backlog").body["queues"];
      for (const json &q : queues)
        if (q["queue"] == "soe") return q["records"].get<int>();
      return -1;
    };
    // The store may drop the record a little after the master has read it, so the queue is polled
    // until it is empty or the time is up.
    while (soe_kept() != 0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(soe_kept(), 0) << queues;
  }
  std::filesystem::remove_all(state);
}

}  // namespace
