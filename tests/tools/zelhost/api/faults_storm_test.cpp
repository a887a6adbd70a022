// SPDX-License-Identifier: MIT
// Faults and storms through the API, as a master sees them: a line taken down drops the
// master and every new one until it is cleared; a delay holds each reply back; bytes
// dropped at rate 1 leave the master without replies; one call clears every fault. A
// storm over 1,000 outstations delivers every one of its SOE records to each master.
#include <signal.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>
#include <sys/resource.h>

#include "api_host.h"
#include "test_master.h"
#include "test_support/timeouts.h"

namespace {

using kztest::request;
using nlohmann::json;
using zhtest::ApiHost;
using zhtest::Master;
using Clock = std::chrono::steady_clock;

// Reads the outstation through the API and returns the number of its first channel as text, ready
// to join into a path. Fault paths take a channel number, not the outstation's index, so the two
// must not be mixed up. The status is not looked at: a reply without that number makes
// `get<int>()` throw, which ends the test.
std::string channel_of(ApiHost &h, int outstation) {
  ApiHost::Reply o = h.get("/api/outstations/" + std::to_string(outstation));
  return std::to_string(o.body["channels"][0]["number"].get<int>());
}

TEST(ApiFaults, ALineDownDropsTheMasterUntilItIsUp) {
  ApiHost h(zhtest::copies_station(2), {}, 2);
  ASSERT_TRUE(h.ok()) << h.process->output();
  std::string chan = channel_of(h, 0);
  Master m(zhtest::connect_loopback(h.ports[0]));
  // An exchange that works before the fault is set ties the closing below to the fault.
  ASSERT_TRUE(m.exchange(request(0xA1, 1)));
  ApiHost::Reply down = h.call("PUT", "/api/channels/" + chan + "/fault", R"({"down": true})");
  ASSERT_EQ(down.status, 200) << down.text;
  EXPECT_EQ(down.body["fault"]["down"], true);
  EXPECT_TRUE(m.closed_by_peer());
  Master again(zhtest::connect_loopback(h.ports[0]));
  EXPECT_TRUE(again.closed_by_peer());
  EXPECT_EQ(h.get("/api/outstations/0").body["link"], "down");
  // Two channels exist but one entry is expected: the list holds only channels with a fault set.
  EXPECT_EQ(h.get("/api/faults").body.size(), 1u);
  // The other outstation's line is untouched.
  Master other(zhtest::connect_loopback(h.ports[1]));
  EXPECT_TRUE(other.exchange(request(0xA1, 1)));

  ApiHost::Reply up = h.call("DELETE", "/api/channels/" + chan + "/fault");
  ASSERT_EQ(up.status, 200) << up.text;
  // A fresh connection is needed, as the host closed both earlier ones on this port.
  Master back(zhtest::connect_loopback(h.ports[0]));
  EXPECT_TRUE(back.exchange(request(0xA1, 1)));
  EXPECT_NE(h.process->wait_for("puts a fault on channel " + chan + ": down true"),
            std::string::npos)
      << h.process->output();
}

TEST(ApiFaults, ADelayHoldsEachReplyBackAndOneCallClearsEveryFault) {
  ApiHost h(zhtest::copies_station(2), {}, 2);
  ASSERT_TRUE(h.ok()) << h.process->output();
  Master slow(zhtest::connect_loopback(h.ports[0]));
  Master mute(zhtest::connect_loopback(h.ports[1]));
  ASSERT_TRUE(slow.exchange(request(0xA1, 1)));
  ASSERT_TRUE(mute.exchange(request(0xA1, 1)));
  // Each line gets a different fault, set after both masters have had a reply, so these first
  // exchanges are not in the counters read below.
  ASSERT_EQ(
      h.call("PUT", "/api/channels/" + channel_of(h, 0) + "/fault", R"({"delay_ms": 400})").status,
      200);
  ASSERT_EQ(
      h.call("PUT", "/api/channels/" + channel_of(h, 1) + "/fault", R"({"drop_rate": 1})").status,
      200);
  // Two rounds show that the delay applies to each reply and not just the first; they are also the
  // 2 expected in `delayed_frames`. The clock starts before the send, so a slow machine can only
  // lengthen the time and cannot break the lower bound.
  for (int i = 0; i < 2; ++i) {
    Clock::time_point sent = Clock::now();
    ASSERT_TRUE(slow.send(request(0xA1, 1)));
    ASSERT_TRUE(slow.frame(kztest::scaled(5000)));
    EXPECT_GE(Clock::now() - sent, std::chrono::milliseconds(400));
  }
  // Unlike a line that is down, this one stays connected: the send works and only the reply is
  // missing. The same connection is used again once the faults are cleared.
  ASSERT_TRUE(mute.send(request(0xA1, 1)));
  EXPECT_FALSE(mute.frame(300));
  ApiHost::Reply faults = h.get("/api/faults");
  ASSERT_EQ(faults.body.size(), 2u) << faults.text;
  // The entries are read by position: the delay on outstation 0's channel first, then the drop on
  // outstation 1's.
  EXPECT_EQ(faults.body[0]["fault"]["delayed_frames"], 2);
  EXPECT_GT(faults.body[1]["fault"]["dropped_bytes"].get<int>(), 0);

  ASSERT_EQ(h.call("DELETE", "/api/faults").status, 200);
  EXPECT_EQ(h.get("/api/faults").body.size(), 0u);
  // A reply still held back would take at least 400 ms, so the upper bound shows that the delay is
  // gone.
  Clock::time_point sent = Clock::now();
  EXPECT_TRUE(slow.exchange(request(0xA1, 1)));
  EXPECT_LT(Clock::now() - sent, std::chrono::milliseconds(400));
  EXPECT_TRUE(mute.exchange(request(0xA1, 1)));
}

TEST(ApiFaults, BadSettingsNameTheirField) {
  ApiHost h(zhtest::copies_station(1));
  ASSERT_TRUE(h.ok()) << h.process->output();
  std::string path = "/api/channels/" + channel_of(h, 0) + "/fault";
  struct Case {
    const char *body, *field;
  };
  // Wrong types, values out of range and an unknown key are each answered with the key at fault; a
  // body that is no object has no key to name, so the field is "body".
  for (const Case &c :
       {Case{R"({"down": 1})", "down"}, Case{R"({"delay_ms": -1})", "delay_ms"},
        Case{R"({"delay_ms": 60001})", "delay_ms"}, Case{R"({"drop_rate": 1.5})", "drop_rate"},
        Case{R"({"corrupt_rate": "x"})", "corrupt_rate"}, Case{R"({"seed": -4})", "seed"},
        Case{R"({"slow": true})", "slow"}, Case{"[]", "body"}}) {
    ApiHost::Reply r = h.call("PUT", path, c.body);
    EXPECT_EQ(r.status, 400) << c.body << ": " << r.text;
    EXPECT_EQ(r.body["field"], c.field) << c.body;
  }
  // The body is an empty object, so the unknown channel number is what gets named.
  EXPECT_EQ(h.call("PUT", "/api/channels/999/fault", "{}").body["field"], "channel");
}

TEST(ApiStorm, BadStormsNameTheirField) {
  ApiHost h(zhtest::copies_station(2), {}, 2);
  ASSERT_TRUE(h.ok()) << h.process->output();
  struct Case {
    const char *body;
    int status;
    const char *field;
  };
  // A body that is malformed or out of range gets 400; one that is well formed but matches nothing
  // in the station, such as point 500 or the pattern "none-*", gets 409. With two outstations,
  // numbered 0 and 1, the list [2] is out of range, and so is first 1 with count 2, which would
  // reach outstation 2.
  for (const Case &c :
       {Case{R"({"count": 0})", 400, "count"}, Case{R"({"count": 100001})", 400, "count"},
        Case{R"({"spread_ms": -1})", 400, "spread_ms"},
        Case{R"({"outstations": [2]})", 400, "outstations"},
        Case{R"({"outstations": {"first": 1, "count": 2}})", 400, "outstations"},
        Case{R"({"outstations": true})", 400, "outstations"},
        Case{R"({"points": []})", 400, "points"}, Case{R"({"points": ["a"]})", 400, "points"},
        Case{R"({"points": [500]})", 409, "points"},
        Case{R"({"outstations": "none-*"})", 409, "outstations"},
        Case{R"({"when": 1})", 400, "when"}}) {
    ApiHost::Reply r = h.call("POST", "/api/storm", c.body);
    EXPECT_EQ(r.status, c.status) << c.body << ": " << r.text;
    EXPECT_EQ(r.body["field"], c.field) << c.body;
  }
}

TEST(ApiStorm, AFewStormsRunAtOnceAndOneCallEndsThemAll) {
  ApiHost h(zhtest::copies_station(2), {}, 2);
  ASSERT_TRUE(h.ok()) << h.process->output();
  // Spread over an hour, so no storm ends by itself during the test and each keeps its place.
  const char *slow = R"({"count": 2, "spread_ms": 3600000})";
  for (int i = 0; i < 8; ++i) ASSERT_EQ(h.call("POST", "/api/storm", slow).status, 200) << i;
  // Eight storms may run together; the ninth is refused.
  EXPECT_EQ(h.call("POST", "/api/storm", slow).status, 409);
  ApiHost::Reply running = h.get("/api/storm");
  ASSERT_EQ(running.body.size(), 8u) << running.text;
  EXPECT_LE(running.body[0]["done"].get<int>(), 2);  // the first switches are due at once
  // Naming no outstations takes them all: 2 outstations with 2 switches each make 4.
  EXPECT_EQ(running.body[0]["of"], 4);
  ASSERT_EQ(h.call("DELETE", "/api/storm").status, 200);
  EXPECT_EQ(h.get("/api/storm").body.size(), 0u);
  // The same request that got 409 is accepted again, so ending the storms freed their places.
  EXPECT_EQ(h.call("POST", "/api/storm", slow).status, 200);
}

// Every SOE record of a storm over 1,000 outstations reaches its master, in order.
TEST(ApiStorm, EverySoeRecordOfAStormOverAThousandOutstationsIsDelivered) {
  // Raises the soft limit on open files to the hard one. This must come before the host is
  // started, because a child process inherits the limits in force at that moment, and the host
  // opens a port for each of the 1,000 outstations.
  rlimit files{};
  ::getrlimit(RLIMIT_NOFILE, &files);
  files.rlim_cur = files.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &files);
  // `kCount` must equal the "count" in the storm's body below, and `order` must list the same
  // points.
  constexpr int kOutstations = 1000, kCount = 20;
  // Warnings only: the test does not read the output while its masters come and go.
  ApiHost h(zhtest::copies_station(kOutstations), {"--threads", "2", "--log-level", "warn"},
            kOutstations);
  ASSERT_TRUE(h.ok()) << h.process->output().substr(0, 2000);
  ASSERT_EQ(h.ports.size(), static_cast<size_t>(kOutstations));
  ApiHost::Reply storm =
      h.call("POST", "/api/storm",
             R"({"outstations": "rtu-*", "points": [0, 9, 35], "count": 20, "spread_ms": 500})");
  ASSERT_EQ(storm.status, 200) << storm.text;
  EXPECT_EQ(storm.body["outstations"], kOutstations);
  // The count is per outstation, not per point: 1,000 times 20 is 20,000 changes.
  EXPECT_EQ(storm.body["changes"], kOutstations * kCount);
  // The masters connect only after the storm has left the list, so the records must wait in the
  // host until they are read.
  auto deadline = Clock::now() + kztest::scaled(std::chrono::seconds(30));
  while (Clock::now() < deadline && !h.get("/api/storm").body.empty())
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(h.get("/api/storm").body.empty()) << "the storm did not end";

  // Each point is switched in turn: 0, 9, 35, 0, ...; its state alternates.
  std::vector<std::pair<int, int>> expected;
  int state[36] = {};
  const int order[] = {0, 9, 35};
  for (int k = 0; k < kCount; ++k) {
    int p = order[k % 3];
    // Flipping from 0 gives (0,1), (9,1), (35,1), (0,0), (9,0) and so on; the twentieth, k = 19,
    // is point 9 switched for the seventh time, so (9,1).
    state[p] ^= 1;
    expected.push_back({p, state[p]});
  }
  int complete = 0;
  for (int i = 0; i < kOutstations; ++i) {
    Master m(zhtest::connect_loopback(h.ports[static_cast<size_t>(i)]));
    ASSERT_TRUE(m.ok()) << i;
    // The whole lists are compared, so a lost, repeated or reordered record makes the outstation
    // incomplete.
    std::vector<std::pair<int, int>> got = zhtest::read_soe(m);
    if (got == expected) {
      ++complete;
    } else if (complete + 5 > i) {
      // `i - complete` is the number of failures so far, so only the first five are reported: at i
      // = 12 with 8 complete the fifth is printed, with 7 complete the sixth is not.
      ADD_FAILURE() << "outstation " << i << ": " << got.size() << " record(s)";
    }
  }
  // Failures that were not printed still count here.
  EXPECT_EQ(complete, kOutstations);
}

}  // namespace
