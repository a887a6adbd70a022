// SPDX-License-Identifier: MIT
// The API of a gateway, against a Modbus device played by Debian's pymodbus: each field
// device's state, the time it began to answer or went away, and its poll statistics, in
// /api/sources and /metrics; a point read from the device is not written.
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "api_host.h"
#include "modbus_device.h"
#include "test_support/timeouts.h"

namespace {

using nlohmann::json;
using zhtest::ApiHost;

std::string gateway_station(int port) {
  return "[task]\nname = \"gw\"\nhandle = 1\n"
         "[[source]]\nname = \"dev\"\nkind = \"modbus-tcp\"\nport = " +
         std::to_string(port) +
         "\npoll_ms = 100\ntimeout_ms = 300\nretries = 0\nreconnect_min_ms = 100\n"
         "reconnect_max_ms = 200\n"
         "[[yc]]\nappno = 0\ngroup = 0\nsource = \"dev\"\ntable = \"holding-registers\"\n"
         "address = 0\ntype = \"int16\"\n"
         "[[channel]]\nnumber = 1\ndevice = 1\ntransport = \"tcp-server\"\nport = 0\n";
}

// The source's state once it is `state`, within the time.
json source_once(ApiHost &h, const std::string &state) {
  auto deadline = std::chrono::steady_clock::now() + kztest::scaled(std::chrono::seconds(10));
  json s;
  while (std::chrono::steady_clock::now() < deadline) {
    ApiHost::Reply r = h.get("/api/sources");
    if (r.status == 200 && r.body.size() == 1 && r.body[0]["state"] == state) return r.body[0];
    s = r.body;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ADD_FAILURE() << "the source is not " << state << ": " << s;
  return json();
}

TEST(ApiGateway, EachFieldDeviceShowsItsStateSinceWhenAndItsPolls) {
  if (std::string why = zhtest::pymodbus_missing(); !why.empty()) GTEST_SKIP() << why;
  zhtest::ModbusDevice dev("tcp");
  ASSERT_TRUE(dev.ready());
  ASSERT_EQ(dev.command("set hr 0 1000"), "ok");
  ApiHost h(gateway_station(dev.port()));
  ASSERT_TRUE(h.ok()) << h.process->output();

  json up = source_once(h, "answering");
  EXPECT_EQ(up["name"], "dev");
  EXPECT_GT(up["since_ms"].get<int64_t>(), 0);
  EXPECT_GE(up["polls"].get<int>(), 1);
  EXPECT_EQ(h.get("/api/outstations/0/points/yc/0").body["value"], 1000.0);
  ApiHost::Reply refused = h.call("PUT", "/api/outstations/0/points/yc/0", R"({"value": 1})");
  EXPECT_EQ(refused.status, 409) << refused.text;
  EXPECT_EQ(refused.body["field"], "appno");
  EXPECT_EQ(h.get("/api/outstations/0/points/yc/0").body["writable"], false);

  ASSERT_EQ(dev.command("stop"), "ok");
  json away = source_once(h, "away");
  EXPECT_GE(away["since_ms"].get<int64_t>(), up["since_ms"].get<int64_t>());
  EXPECT_GE(away["failed"].get<int>(), 1);
  EXPECT_EQ(h.get("/api/outstations/0/points/yc/0").body["valid"], false);
  EXPECT_NE(h.get("/metrics").text.find("zelhost_source_up{source=\"dev\"} 0"), std::string::npos);

  ASSERT_EQ(dev.command("start"), "ok");
  json back = source_once(h, "answering");
  EXPECT_GE(back["since_ms"].get<int64_t>(), away["since_ms"].get<int64_t>());
  // Once two polls in a row were answered, the period between them shows.
  auto deadline = std::chrono::steady_clock::now() + kztest::scaled(std::chrono::seconds(10));
  ApiHost::Reply m;
  for (m = h.get("/metrics"); m.text.find("stat=\"mean\"") == std::string::npos &&
                              std::chrono::steady_clock::now() < deadline;
       m = h.get("/metrics"))
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_NE(m.text.find("zelhost_source_up{source=\"dev\"} 1"), std::string::npos) << m.text;
  EXPECT_NE(m.text.find("zelhost_source_poll_period_seconds{source=\"dev\",stat=\"mean\"}"),
            std::string::npos);
  EXPECT_NE(h.get("/api/sources").body[0]["period"]["mean_ms"], nullptr);
}

}  // namespace
