// SPDX-License-Identifier: MIT
// kzmaster against the reference host serving the example station on a free loopback port:
// every command, its exit status, its text and its JSON field by field; the telecontrol
// round trip with the teleindication point it flips; a second master refused; the polling
// loop, watch on a terminal and watch over a station that goes away and comes back;
// decode of the host's own monitor lines.
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <optional>
#include <random>

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <nlohmann/json.hpp>
#include <sys/socket.h>

#include "support/json_lines.h"
#include "support/process.h"
#include "test_support/loopback.h"

namespace kzm::test {
namespace {

using nlohmann::json;

class Station : public testing::Test {
 protected:
  void SetUp() override {
    port_ = host_.wait_for_line("listening on 127.0.0.1:");
    ASSERT_FALSE(port_.empty()) << host_.output();
  }

  RunResult kzmaster(std::vector<std::string> args, const std::string& input = {}) {
    args.insert(args.begin(), {"--tcp", "127.0.0.1:" + port_});
    return run(KZMASTER_PATH, args, input);
  }

  // The JSON results of a command, with its exit status checked.
  std::vector<json> results(const std::vector<std::string>& args, int status) {
    std::vector<std::string> with_json{"--json"};
    with_json.insert(with_json.end(), args.begin(), args.end());
    const RunResult r = kzmaster(with_json);
    EXPECT_EQ(r.status, status) << r.out << r.err;
    return json_lines(r.out);
  }

  // The one JSON result of a command.
  json result(const std::vector<std::string>& args, int status) {
    const auto objects = results(args, status);
    EXPECT_EQ(objects.size(), 1u);
    return objects.empty() ? json() : objects.back();
  }

  Server host_{ZELHOST_PATH, {"--port", "0"}};
  std::string port_;
};

struct CommandCase {
  const char* name;
  std::vector<std::string> args;
  const char* text;                        // found in the table output
  std::function<void(const json&)> check;  // the JSON result
};

void PrintTo(const CommandCase& c, std::ostream* os) { *os << c.name; }

std::vector<CommandCase> commands() {
  return {
      {"sync",
       {"sync"},
       "station time",
       [](const json& j) {
         EXPECT_EQ(j["reply"]["function"], "time_sync");
         EXPECT_EQ(j["reply"]["length"], 11);
         EXPECT_EQ(j["station_time"]["year"], j["master_time"]["year"]);
         EXPECT_EQ(j["station_time"], j["reply"]["time"]);
       }},
      {"measure",
       {"measure"},
       "time measurement: empty reply",
       [](const json& j) {
         EXPECT_EQ(j["reply"]["code"], 0xA1);
         EXPECT_EQ(j["reply"]["length"], 5);
       }},
      // Group 2 of the example does not move: every point holds 1000.
      {"yc",
       {"yc", "2"},
       "  31 0x3E8    1000",
       [](const json& j) {
         ASSERT_EQ(j["reply"]["values"].size(), 32u);
         for (const json& v : j["reply"]["values"]) {
           EXPECT_EQ(v["raw"], 1000);
           EXPECT_EQ(v["signed"], 1000);
         }
         EXPECT_EQ(j["reply"]["group"], 2);
         EXPECT_TRUE(j["reply"]["changed_yx"].is_array());
       }},
      // A group the station does not have is answered with zeros.
      {"yc_missing_group",
       {"yc", "9"},
       "telemetry group 9",
       [](const json& j) {
         EXPECT_EQ(j["reply"]["group"], 9);
         EXPECT_EQ(j["reply"]["values"][0]["raw"], 0);
       }},
      {"allyx",
       {"allyx"},
       "groups with a point set:",
       [](const json& j) {
         EXPECT_EQ(j["reply"]["length"], 199);
         ASSERT_EQ(j["reply"]["groups"].size(), 194u);
         EXPECT_EQ(j["reply"]["groups"][193]["status"], 0);  // not configured
         EXPECT_TRUE(j["set_groups"].is_array());
       }},
      {"dd",
       {"dd", "1"},
       "energy group 1",
       [](const json& j) {
         ASSERT_EQ(j["reply"]["counters"].size(), 16u);
         for (const json& c : j["reply"]["counters"]) EXPECT_GE(c["value"], 100000);
       }},
      {"soe",
       {"soe", "--once"},
       "SOE event",
       [](const json& j) {
         EXPECT_EQ(j["reply"]["function"], "soe");
         EXPECT_TRUE(j["reply"]["events"].is_array());
       }},
      {"raw",
       {"raw", "-c", "EB", "90", "04", "00", "A1", "01"},
       "checksum ",
       [](const json& j) {
         EXPECT_EQ(j["request"], "EB 90 04 00 A1 01 A6 00");
         EXPECT_EQ(j["reply"]["code"], 0xA1);
         EXPECT_EQ(j["reply"]["ok"], true);
       }},
  };
}

class StationCommand : public Station, public testing::WithParamInterface<CommandCase> {};

TEST_P(StationCommand, AnswersInTextAndJson) {
  const CommandCase& c = GetParam();
  const json j = result(c.args, 0);
  EXPECT_EQ(j["type"], "result");
  EXPECT_EQ(j["outcome"], "ok");
  EXPECT_EQ(j["reply"]["direction"], "reply");
  EXPECT_EQ(j["reply"]["address"], 1);
  EXPECT_EQ(j["reply"]["checksum"]["ok"], true);
  EXPECT_EQ(j["reply"]["problems"], json::array());
  c.check(j);

  std::vector<std::string> verbose{"-v"};
  verbose.insert(verbose.end(), c.args.begin(), c.args.end());
  const RunResult text = kzmaster(verbose);
  EXPECT_EQ(text.status, 0) << text.err;
  EXPECT_NE(text.out.find(c.text), std::string::npos) << text.out;
  EXPECT_NE(text.out.find(" >> EB 90 "), std::string::npos) << text.out;
  EXPECT_NE(text.out.find(" << EB 90 "), std::string::npos) << text.out;
}

INSTANTIATE_TEST_SUITE_P(Commands, StationCommand, testing::ValuesIn(commands()),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

bool yx_bit(const json& allyx, int group, int position) {
  return (allyx["reply"]["groups"][group]["status"].get<int>() >> position & 1) != 0;
}

TEST_F(Station, TelecontrolFlipsItsPointAndEveryConfirmationShows) {
  // Number 0 switches point 0 of group 4; the simulated device confirms it.
  // Select and execute on one line: the host forgets a selection when its master goes.
  EXPECT_FALSE(yx_bit(result({"allyx"}, 0), 4, 0));
  const auto round = results({"yk", "select", "0", "close", "--execute"}, 0);
  ASSERT_EQ(round.size(), 2u);
  EXPECT_EQ(round[0]["positive"], true);
  EXPECT_EQ(round[0]["reply"]["number"], 0);
  EXPECT_EQ(round[0]["reply"]["action_name"], "close");
  EXPECT_EQ(round[1]["reply"]["function"], "yk_execute");
  EXPECT_EQ(round[1]["positive"], true);
  EXPECT_TRUE(yx_bit(result({"allyx"}, 0), 4, 0));

  // The flip is an SOE event as well; soe fetches until nothing waits.
  const RunResult soe = kzmaster({"--json", "soe"});
  EXPECT_EQ(soe.status, 0);
  bool seen = false;
  for (const json& reply : json_lines(soe.out))
    for (const json& e : reply["reply"]["events"])
      seen = seen || (e["group"] == 4 && e["position"] == 0 && e["state"] == 1);
  EXPECT_TRUE(seen) << soe.out;

  // Number 2's device answers with a failure, number 9 does not exist: negative (exit 1);
  // after a negative select nothing follows.
  // The device's refusal comes as fast as the station's own: the reason says so, and after
  // the select just confirmed it is no missing select.
  const json refused = results({"yk", "select", "2", "open", "--execute"}, 1).back();
  EXPECT_EQ(refused["positive"], false);
  const std::string why = refused["reason"];
  EXPECT_NE(why.find("the device refused the execute"), std::string::npos) << why;
  EXPECT_EQ(why.find("no select"), std::string::npos) << why;
  EXPECT_EQ(result({"yk", "select", "9", "open", "--execute"}, 1)["reply"]["result"], 0);
  const RunResult negative = kzmaster({"yk", "execute", "9"});
  EXPECT_EQ(negative.status, 1);
  EXPECT_NE(negative.out.find("NEGATIVE confirmation"), std::string::npos) << negative.out;

  // A cancel is confirmed by the device too.
  EXPECT_EQ(results({"yk", "select", "1", "open", "--cancel"}, 0).back()["reply"]["function"],
            "yk_cancel");

  // A selection left by a master that went is no selection for the next one.
  EXPECT_EQ(result({"yk", "select", "1", "open"}, 0)["positive"], true);
  EXPECT_EQ(result({"yk", "execute", "1"}, 1)["positive"], false);

  // Number 3's device never answers: no confirmation in time (exit 3).
  EXPECT_EQ(
      results({"--yk-wait", "300", "yk", "select", "3", "close", "--execute"}, 3).back()["outcome"],
      "timeout");
}

// The host takes one master at a time and closes a second one's connection unanswered:
// the tool says that the station may have a master, not just that the line ended.
TEST_F(Station, ASecondMasterHearsWhyItsConnectionClosed) {
  const int first = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(first, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(static_cast<std::uint16_t>(std::stoi(port_)));
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(first, reinterpret_cast<const sockaddr*>(&at), sizeof at), 0);
  ASSERT_TRUE(host_.wait_for_text("link open: ")) << host_.output();
  const RunResult second = kzmaster({"--timeout", "5000", "sync"});
  // load counts such connections apart and says the same.
  const RunResult load = kzmaster({"load", "--duration", "0.5"});
  ::close(first);
  EXPECT_EQ(second.status, 5) << second.out;
  EXPECT_NE(second.err.find("the station closed the connection before any answer"),
            std::string::npos)
      << second.err;
  EXPECT_NE(second.err.find("it may already have a master"), std::string::npos) << second.err;
  EXPECT_EQ(load.status, 3) << load.err;
  EXPECT_NE(load.out.find("closed       1 before any answer"), std::string::npos) << load.out;
  EXPECT_NE(load.out.find("the station may already have a master"), std::string::npos) << load.out;
}

TEST_F(Station, ARequestTheStationDropsIsNotAnswered) {
  // A telemetry request with a byte too many.
  const json j =
      result({"--timeout", "200", "--retries", "0", "raw", "-c", "EB 90 06 00 A2 01 03 00"}, 3);
  EXPECT_EQ(j["outcome"], "timeout");
  EXPECT_EQ(j["request"], "EB 90 06 00 A2 01 03 00 AC 00");
}

TEST_F(Station, PollCyclesAndWatch) {
  const RunResult poll = kzmaster({"--json", "poll", "--cycles", "2", "--interval", "0"});
  EXPECT_EQ(poll.status, 0) << poll.err;
  std::vector<std::string> commands;
  std::vector<json> cycles;
  for (const json& o : json_lines(poll.out)) {
    if (o["type"] == "cycle") cycles.push_back(o);
    if (o["type"] == "result" && cycles.empty()) commands.push_back(o["command"]);
  }
  // The example has telemetry groups 0-2 and energy groups 0-1; SOE when the flag says.
  std::erase(commands, "soe");
  EXPECT_EQ(commands, (std::vector<std::string>{"sync", "allyx", "yc", "yc", "yc", "dd", "dd"}));
  ASSERT_EQ(cycles.size(), 2u);
  EXPECT_EQ(cycles[1]["cycle"], 2);
  EXPECT_EQ(cycles[1]["stats"]["timeouts"], 0);
  EXPECT_GE(cycles[1]["stats"]["replies"], 14);

  const RunResult text =
      kzmaster({"poll", "--cycles", "1", "--yc-groups", "2", "--dd-groups", "1"});
  EXPECT_EQ(text.status, 0);
  for (const char* part : {"cycle 1", "station time", "group 2 (signed readings", "   1000",
                           "teleindication", "energy", "SOE", "link: requests", "last error: none"})
    EXPECT_NE(text.out.find(part), std::string::npos) << part << "\n" << text.out;

  // Off a terminal, watch prints its pages one after the other, as poll does.
  const RunResult piped = kzmaster({"watch", "--cycles", "2", "--interval", "0"});
  EXPECT_EQ(piped.status, 0);
  EXPECT_EQ(piped.out.find('\x1b'), std::string::npos) << piped.out;
  EXPECT_NE(piped.out.find("cycle 2"), std::string::npos) << piped.out;
}

// A free port below the range the system takes ports from for outgoing connections and
// for listeners on port 0: while a station there is down, no other test takes it, and no
// connection attempt meets itself on it.
std::string port_below_the_ephemeral_range() {
  int low = 32768;
  std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> low;
  std::mt19937 pick(std::random_device{}());
  std::uniform_int_distribution<int> below(std::max(1024, low - 8000), low - 1);
  for (int tries = 0; tries < 100; ++tries) {
    int port = below(pick);
    const int fd = kztest::bind_loopback(port);
    if (fd < 0) continue;
    ::close(fd);
    return std::to_string(port);
  }
  return {};
}

// A station that goes away and comes back: watch says that the line is lost, tries again
// every second, saying each failure, and goes on once the station is back.
TEST(StationComesBack, WatchReconnects) {
  const std::string port = port_below_the_ephemeral_range();
  ASSERT_FALSE(port.empty());
  std::optional<Server> host(std::in_place, ZELHOST_PATH, std::vector<std::string>{"--port", port});
  ASSERT_FALSE(host->wait_for_line("listening on 127.0.0.1:").empty()) << host->output();
  Server watch(KZMASTER_PATH, {"--tcp", "127.0.0.1:" + port, "--timeout", "500", "watch",
                               "--cycles", "3", "--interval", "300"});
  ASSERT_TRUE(watch.wait_for_text("cycle 1")) << watch.output();
  ASSERT_EQ(host->stop(), 0);
  ASSERT_TRUE(watch.wait_for_text("attempt 1 failed: Connection refused")) << watch.output();
  host.emplace(ZELHOST_PATH, std::vector<std::string>{"--port", port});
  ASSERT_FALSE(host->wait_for_line("listening on 127.0.0.1:").empty()) << host->output();
  ASSERT_TRUE(watch.wait_for_text("cycle 3", std::chrono::seconds(30))) << watch.output();
  const std::string out = watch.output();
  EXPECT_EQ(watch.stop(), 5) << "the worst outcome seen: the line failed";
  EXPECT_NE(out.find("line lost: 127.0.0.1:" + port + ": the station closed the connection"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("line lost: reconnecting every 1 s, attempt 1 failed: Connection refused"),
            std::string::npos)
      << out;
  const auto again = out.find("line back after ");
  ASSERT_NE(again, std::string::npos) << out;
  EXPECT_LT(out.find("cycle 3"), again) << "under the next page's header: " << out;
}

// On a terminal, watch draws each page over the one before, fitted to it, with what moved
// in reverse video; NO_COLOR marks it with '*' instead, and a dumb terminal gets the pages
// of a pipe. The plant moves its telemetry once a second: the second page has changes.
TEST_F(Station, WatchDrawsInPlaceOnlyOnATerminalThatTakesIt) {
  struct Row {
    std::vector<std::string> environment;
    bool in_place, reverse;
  };
  for (const Row& row :
       {Row{{"TERM=xterm", "NO_COLOR"}, true, true}, Row{{"TERM=xterm", "NO_COLOR=1"}, true, false},
        Row{{"TERM=dumb"}, false, false}}) {
    Terminal terminal;
    terminal.environment = row.environment;
    const RunResult r = run_on_terminal(
        KZMASTER_PATH,
        {"--tcp", "127.0.0.1:" + port_, "watch", "--cycles", "2", "--interval", "1100"}, terminal);
    const std::string& out = r.out;
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string redraw = "\x1b[H\x1b[2J";
    EXPECT_EQ(out.find(redraw) != std::string::npos, row.in_place) << out;
    EXPECT_EQ(out.find("\x1b[7m") != std::string::npos, row.reverse) << out;
    if (row.in_place) {
      const auto second = out.rfind(redraw);
      EXPECT_LT(out.find(redraw), second);
      EXPECT_GT(out.find("cycle 2"), second) << out;
      EXPECT_TRUE(out.ends_with("\x1b[?25h")) << "the cursor is shown again";
      EXPECT_NE(out.find("teleindication (changed groups marked)"), std::string::npos) << out;
    } else {
      EXPECT_EQ(out.find('\x1b'), std::string::npos) << out;
    }
    if (!row.reverse) {
      EXPECT_NE(out.find('*', out.find("cycle 2")), std::string::npos) << "changes marked: " << out;
    }
  }
}

TEST_F(Station, DecodesTheHostsMonitorLines) {
  ASSERT_EQ(kzmaster({"poll", "--cycles", "1"}).status, 0);
  ASSERT_EQ(kzmaster({"yk", "select", "0", "open"}).status, 0);
  // The host records a reply after sending it: the master may have it first.
  ASSERT_TRUE(host_.wait_for_text(" tx EB 90 08 00 AB 01 ")) << host_.output();
  std::string monitor;
  std::size_t count = 0;
  const std::string out = host_.output();
  for (std::size_t at = 0, nl; (nl = out.find('\n', at)) != std::string::npos; at = nl + 1) {
    const std::string line = out.substr(at, nl - at);
    if (line.find(" rx EB 90") == std::string::npos && line.find(" tx EB 90") == std::string::npos)
      continue;
    monitor += line + "\n";
    ++count;
  }
  ASSERT_GE(count, 16u) << out;
  const RunResult r = run(KZMASTER_PATH, {"--json", "decode"}, monitor);
  EXPECT_EQ(r.status, 0) << r.out;
  const auto frames = json_lines(r.out);
  ASSERT_EQ(frames.size(), count);
  for (const json& f : frames) {
    EXPECT_EQ(f["ok"], true) << f.dump();
    EXPECT_NE(f["monitor"]["description"], "") << f.dump();
  }
  EXPECT_EQ(frames.front()["direction"], "request");
  EXPECT_EQ(frames.front()["function"], "time_sync");
  EXPECT_EQ(frames.back()["function"], "yk_select");
  EXPECT_EQ(frames.back()["direction"], "reply");
}

}  // namespace
}  // namespace kzm::test
