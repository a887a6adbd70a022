// SPDX-License-Identifier: MIT
#include "render/to_json.h"

#include "codec/decode.h"
#include "render/describe.h"

namespace kzm {
namespace {

using nlohmann::json;

json bits_of(std::uint8_t status) {
  json bits = json::array();
  for (int i = 0; i < 8; ++i) bits.push_back(status >> i & 1);
  return bits;
}

struct BodyJson {
  json operator()(std::monostate) const { return json::object(); }
  json operator()(const TimeBody& b) const { return {{"time", to_json(b.time)}}; }
  json operator()(const GroupBody& b) const { return {{"group", b.group}}; }
  json operator()(const TelemetryBody& b) const {
    json values = json::array();
    for (std::size_t i = 0; i < kYcPerGroup; ++i)
      values.push_back({{"position", i}, {"raw", b.raw[i]}, {"signed", signed12(b.raw[i])}});
    json changed = json::array();
    for (const YxGroupStatus& g : b.changed)
      changed.push_back({{"group", g.group}, {"status", g.status}, {"bits", bits_of(g.status)}});
    return {{"group", b.group}, {"values", values}, {"changed_yx", changed}};
  }
  json operator()(const AllYxBody& b) const {
    json groups = json::array();
    for (std::size_t g = 0; g < kYxGroups; ++g)
      groups.push_back({{"group", g}, {"status", b.status[g]}, {"bits", bits_of(b.status[g])}});
    return {{"groups", groups}};
  }
  json operator()(const EnergyBody& b) const {
    json counters = json::array();
    for (std::size_t i = 0; i < kDdPerGroup; ++i)
      counters.push_back({{"position", i}, {"value", b.counters[i]}});
    return {{"group", b.group}, {"counters", counters}};
  }
  json operator()(const SoeBody& b) const {
    json events = json::array();
    for (const SoeEvent& e : b.events)
      events.push_back({{"time", to_json(e.time)},
                        {"group", e.group},
                        {"position", e.position},
                        {"state", e.state}});
    return {{"events", events}};
  }
  json operator()(const YkBody& b) const {
    json out = {{"number", b.number}};
    if (b.action) {
      out["action"] = *b.action;
      out["action_name"] = *b.action == kActionClose  ? "close"
                           : *b.action == kActionOpen ? "open"
                                                      : "invalid";
    }
    if (b.result) {
      out["result"] = *b.result;
      out["positive"] = *b.result == 1;
    }
    return out;
  }
};

json problem_json(const Problem& p) {
  return {{"kind", p.kind},
          {"severity", p.severity == Problem::Severity::error ? "error" : "warning"},
          {"text", p.text}};
}

}  // namespace

json to_json(const DateTime& t) {
  json out = {{"year", t.year},
              {"month", t.month},
              {"day", t.day},
              {"hour", t.hour},
              {"minute", t.minute},
              {"second", t.second},
              {"text", format_datetime(t)}};
  if (t.millisecond) out["millisecond"] = *t.millisecond;
  return out;
}

json to_json(const Body& body) { return std::visit(BodyJson{}, body); }

json to_json(const Decoded& d) {
  json out = {{"direction", direction_name(d.direction)}, {"frame", to_hex(d.frame)}};
  if (d.skipped) out["skipped"] = d.skipped;
  if (d.length) out["length"] = *d.length;
  if (d.code) {
    out["code"] = *d.code;
    const FunctionInfo* f = function_info(*d.code);
    out["function"] = f ? f->key : "unknown";
  }
  if (d.addr) out["address"] = *d.addr;
  if (d.soe_flag) out["soe_flag"] = *d.soe_flag;
  if (d.checksum_sent)
    out["checksum"] = {
        {"sent", *d.checksum_sent}, {"computed", *d.checksum_computed}, {"ok", d.checksum_ok()}};
  out.update(to_json(d.body));
  json problems = json::array();
  for (const Problem& p : d.problems) problems.push_back(problem_json(p));
  out["problems"] = problems;
  out["ok"] = !d.has_errors();
  return out;
}

}  // namespace kzm
