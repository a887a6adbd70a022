// SPDX-License-Identifier: MIT
// The golden frames against the master tool's decoder: every frame, decoded in its
// direction and rendered as the JSON that `kzmaster --json` prints, must carry the
// golden field values and report exactly the golden problems.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "case_names.h"
#include "codec/decode.h"
#include "codec/hex.h"
#include "golden_file.h"
#include "render/to_json.h"

namespace {

using kztest::golden;
using nlohmann::json;

const std::vector<json> &golden_frames() {
  static const std::vector<json> frames = [] {
    std::vector<json> out;
    if (!golden().is_object()) return out;
    for (const json &ex : golden().at("exchanges")) {
      if (ex.contains("request")) out.push_back(ex.at("request"));
      for (const json &r : ex.at("replies")) out.push_back(r);
    }
    return out;
  }();
  return frames;
}

// A frame of the golden file: its name and its place among golden_frames().
struct FrameCase {
  std::string name;
  size_t index;
};

std::vector<FrameCase> frame_cases() {
  std::vector<FrameCase> out;
  for (size_t i = 0; i < golden_frames().size(); ++i)
    out.push_back({golden_frames()[i].at("name").get<std::string>(), i});
  return out;
}

json time_view(const json &t) {
  json out = t;
  out.erase("text");
  return out;
}

// The decoder's JSON in the shape of the golden fields.
json golden_view(const json &d) {
  json v = json::object();
  for (const char *key :
       {"length", "code", "address", "soe_flag", "group", "number", "action", "result"})
    if (d.contains(key)) v[key] = d.at(key);
  if (d.contains("time")) v["time"] = time_view(d.at("time"));
  if (d.contains("values")) {
    v["values"] = json::array();
    for (const json &x : d.at("values")) v["values"].push_back(x.at("raw"));
  }
  if (d.contains("changed_yx")) {
    v["changed"] = json::array();
    for (const json &g : d.at("changed_yx"))
      v["changed"].push_back({{"group", g.at("group")}, {"status", g.at("status")}});
  }
  if (d.contains("groups")) {
    v["status"] = json::array();
    for (const json &g : d.at("groups")) v["status"].push_back(g.at("status"));
  }
  if (d.contains("counters")) {
    v["counters"] = json::array();
    for (const json &c : d.at("counters")) v["counters"].push_back(c.at("value"));
  }
  if (d.contains("events")) {
    v["events"] = json::array();
    for (const json &e : d.at("events"))
      v["events"].push_back({{"time", time_view(e.at("time"))},
                             {"group", e.at("group")},
                             {"position", e.at("position")},
                             {"state", e.at("state")}});
  }
  return v;
}

// Kinds of the errors the decoder found; warnings (an unknown code) are not problems.
json error_kinds(const json &d) {
  json out = json::array();
  for (const json &p : d.at("problems"))
    if (p.at("severity") == "error") out.push_back(p.at("kind"));
  return out;
}

class GoldenDecode : public ::testing::TestWithParam<FrameCase> {};

TEST_P(GoldenDecode, CarriesTheGoldenFields) {
  const json &f = golden_frames()[GetParam().index];
  const auto bytes = kzm::parse_hex(f.at("hex").get<std::string>());
  ASSERT_TRUE(bytes.has_value());
  const auto dir = f.at("direction") == "reply" ? kzm::Direction::reply : kzm::Direction::request;
  const json decoded = kzm::to_json(kzm::decode(*bytes, dir));
  const json view = golden_view(decoded);
  for (const auto &[key, value] : f.at("fields").items())
    EXPECT_EQ(view.value(key, json()), value) << key;
  EXPECT_EQ(error_kinds(decoded), f.at("problems"));
}

INSTANTIATE_TEST_SUITE_P(Golden, GoldenDecode, ::testing::ValuesIn(frame_cases()),
                         kztest::CaseName());

}  // namespace
