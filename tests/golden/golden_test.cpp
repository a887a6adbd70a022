// SPDX-License-Identifier: MIT
// The golden frames against the driver: the station of the golden file is set up on the
// stand-in host, the exchanges run in order through the entry points, and every frame
// the driver sends must equal the golden reply byte for byte. The master tool's decoder
// and the dissector read the same file, so the three cannot drift apart.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "case_names.h"
#include "golden_file.h"
#include "kz_s/kz_s.h"
#include "station.h"
#include "wall_clock.h"

namespace {

using kztest::Bytes;
using kztest::golden;
using kztest::Station;
using nlohmann::json;

constexpr int64_t kWallClockStart = 1'700'000'000;

zel_datetime_t datetime_of(const json &t) {
  return zel_datetime_t{t.at("year").get<int>(),   t.at("month").get<int>(),
                        t.at("day").get<int>(),    0,
                        t.at("hour").get<int>(),   t.at("minute").get<int>(),
                        t.at("second").get<int>(), t.value("millisecond", 0)};
}

void configure(Station &s, const json &st) {
  const zel_task_t task = Station::kTask;
  for (const auto &[key, value] : st.at("attributes").items()) s.attr(key, value.get<int32_t>());
  for (const json &p : st.at("yc")) {
    s.yc(p.at("appno"), p.at("group"), p.at("order"));
    if (p.contains("value"))
      s.host.set_yc(task, p.at("appno"), p.at("value").get<float>(), p.at("valid").get<bool>());
  }
  for (const json &p : st.at("yx")) {
    s.yx(p.at("appno"), p.at("group"), p.at("order"));
    s.host.set_yx(task, p.at("appno"), p.at("state").get<int>() != 0);
    s.host.map_yx_no(task, p.at("number"), p.at("appno"));
  }
  for (const json &p : st.at("dd")) {
    s.dd(p.at("appno"), p.at("group"), p.at("order"));
    s.host.set_dd(task, p.at("appno"), p.at("value").get<uint32_t>(), p.at("valid").get<bool>());
  }
  for (const json &p : st.at("yk")) {
    s.yk(p.at("appno"), p.at("group"), p.at("order"));
    s.host.map_yk_no(task, p.at("appno"), p.at("number"));
  }
  s.host.set_datetime(datetime_of(st.at("datetime")));
}

// What happens on the host before the exchange's pass.
void host_actions(Station &s, const json &host) {
  for (const json &no : host.value("changes", json::array()))
    s.host.push_change(Station::kDevNo, no.get<int>());
  for (const json &e : host.value("soe", json::array()))
    s.host.push_soe(Station::kDevNo, e.at("number"), e.at("state").get<int>() != 0,
                    datetime_of(e.at("time")));
  if (host.contains("ack")) s.host.acknowledge(Station::kDevNo, s.chan(), host.at("ack"));
  if (host.contains("advance_seconds")) kztest::advance_wall_clock(host.at("advance_seconds"));
}

// One exchange: the host's actions, the request if there is one, one scheduling pass.
std::vector<std::string> run(Station &s, const json &ex) {
  s.sent();
  host_actions(s, ex.value("host", json::object()));
  if (ex.contains("request")) s.feed_hex(ex.at("request").at("hex").get<std::string>());
  s.pass();
  return s.sent();
}

std::vector<std::string> expected_replies(const json &ex) {
  std::vector<std::string> out;
  for (const json &r : ex.at("replies"))
    out.push_back(kztest::to_hex(kztest::hex(r.at("hex").get<std::string>())));
  return out;
}

// An exchange of the golden file: its name and its place in the file.
struct ExchangeCase {
  std::string name;
  size_t index;
};

std::vector<ExchangeCase> exchange_cases() {
  std::vector<ExchangeCase> out;
  if (golden().is_object())
    for (size_t i = 0; i < golden().at("exchanges").size(); ++i)
      out.push_back({golden().at("exchanges")[i].at("name").get<std::string>(), i});
  return out;
}

class GoldenExchange : public ::testing::TestWithParam<ExchangeCase> {};

// The exchanges before this one run first, unchecked (each is checked by its own case),
// so that queues, selections and the telecontrol stand as the golden file says.
TEST_P(GoldenExchange, DriverSendsTheGoldenReplies) {
  const json &exchanges = golden().at("exchanges");
  kztest::set_wall_clock(kWallClockStart);
  Station s;
  configure(s, golden().at("station"));
  ASSERT_TRUE(s.create());
  for (size_t i = 0; i < GetParam().index; ++i) run(s, exchanges[i]);
  const json &ex = exchanges[GetParam().index];
  SCOPED_TRACE(ex.value("note", ""));
  EXPECT_EQ(run(s, ex), expected_replies(ex));
}

INSTANTIATE_TEST_SUITE_P(Golden, GoldenExchange, ::testing::ValuesIn(exchange_cases()),
                         kztest::CaseName());

// The file itself: every frame's envelope agrees with its decoded fields, and only the
// frames named malformed break it, so a hand edit cannot leave a frame inconsistent.
TEST(GoldenFile, FramesAgreeWithTheirEnvelope) {
  ASSERT_TRUE(golden().is_object()) << "cannot read " << KZ_GOLDEN_FILE;
  for (const json &ex : golden().at("exchanges")) {
    std::vector<json> frames(ex.at("replies").begin(), ex.at("replies").end());
    if (ex.contains("request")) frames.push_back(ex.at("request"));
    for (const json &f : frames) {
      SCOPED_TRACE(f.at("name").get<std::string>());
      const Bytes b = kztest::hex(f.at("hex").get<std::string>());
      ASSERT_GE(b.size(), 6u);
      const json &fields = f.at("fields");
      const json &problems = f.at("problems");
      const size_t len = b[2] | b[3] << 8;
      EXPECT_EQ(b[0], 0xEB);
      EXPECT_EQ(b[1], 0x90);
      EXPECT_EQ(fields.at("length"), len);
      EXPECT_EQ(fields.at("code"), b[4]);
      EXPECT_EQ(fields.at("address"), b[5]);
      if (f.at("direction") == "reply") {
        EXPECT_EQ(fields.at("soe_flag"), b[6]);
      }
      const bool bad_length =
          std::find(problems.begin(), problems.end(), "length") != problems.end();
      if (len < 4) {
        EXPECT_TRUE(bad_length);
        continue;
      }
      ASSERT_EQ(b.size(), len + 4);
      const uint16_t sum = kztest::checksum16(b.data() + 2, len);
      const bool sum_ok = b[len + 2] == (sum & 0xFF) && b[len + 3] == (sum >> 8);
      const bool bad_sum =
          std::find(problems.begin(), problems.end(), "checksum") != problems.end();
      EXPECT_EQ(sum_ok, !bad_sum);
    }
  }
}

}  // namespace
