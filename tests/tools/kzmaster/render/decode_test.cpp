// SPDX-License-Identifier: MIT
// The decoder against a frame of every function code in both directions, checked through
// the JSON it gives (so the JSON is checked to carry each field), and against the faults a
// line shows: noise, short frames, wrong lengths, bad checksums, unknown codes.
#include "codec/decode.h"

#include <algorithm>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "codec/frame.h"
#include "render/describe.h"
#include "render/to_json.h"

namespace kzm {
namespace {

using nlohmann::json;

// Takes the value unchecked, so the text has to be one that parse_hex accepts. A frame written
// this way keeps the length and checksum spelled out in it, right or wrong, which the fault table
// needs.
Bytes hex(const char* text) { return parse_hex(text).value(); }

// For frames where only the data matters: make_frame supplies the envelope around it. A fault
// built this way, such as an all-YX reply with 100 data bytes, is wrong in its data alone.
Bytes frame(std::uint8_t code, std::uint8_t addr, Bytes data) {
  return make_frame(code, addr, data);
}

// Readings are 12 bits wide, two to every three bytes, low bits first. 64 F0 FF gives 0x064 = 100
// and 0xFFF; FF 0F 00 gives 0xFFF and 0. Positions 1 and 2 therefore hold the same bits, which
// read as 4095 raw and -1 signed.
Bytes telemetry_reply() {
  // Positions 0-2: 100, -1, 4095; then changed groups 4 (0x42) and 2 (0x01).
  Bytes data{0x00, 0x03, 0x64, 0xF0, 0xFF, 0xFF, 0x0F, 0x00};
  // Zero-fills the rest of the 32 readings (32 x 12 bits = 48 bytes) after the flag and group
  // bytes. This has to come before the insert, since the changed groups follow the full block as
  // pairs of group and status.
  data.resize(2 + 48);
  data.insert(data.end(), {0x04, 0x42, 0x02, 0x01});
  return frame(0xA2, 1, data);
}

// One flag byte, then one status byte per group, so group g sits at data[1 + g]. With 194 groups
// that is 195 data bytes, and the length field reads 199 once code, address and checksum are
// counted.
Bytes all_yx_reply() {
  Bytes data(1 + kYxGroups, 0);
  data[0] = 1;           // SOE waiting
  data[1 + 0] = 0x82;    // group 0: positions 1 and 7
  data[1 + 193] = 0x01;  // last group
  return frame(0xA3, 1, data);
}

// Sixteen counters of four bytes, low byte first: 78 56 34 12 is 0x12345678. The resize comes
// before the fill, so that the last four bytes are those of counter 15.
Bytes energy_reply() {
  Bytes data{0x00, 0x02, 0x78, 0x56, 0x34, 0x12};
  data.resize(2 + 64);
  std::fill(data.end() - 4, data.end(), 0xFF);  // counter 15: the largest value
  return frame(0xA5, 0x10, data);
}

// The name becomes part of the test's name, so it must be unique and hold only letters, digits and
// underscores.
struct Case {
  const char* name;
  Bytes bytes;
  Direction direction;
  // Only the fields listed are compared; others in the JSON may differ unnoticed.
  std::vector<std::pair<const char*, json>> fields;  // JSON pointer -> value
};

// GoogleTest finds this by argument-dependent lookup and prints the name in place of the struct's
// raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

std::vector<Case> cases() {
  const auto req = Direction::request;
  const auto rep = Direction::reply;
  // The length counts code, address, data and the two checksum bytes: 4 + 6 time bytes = 10 for
  // the sync request, 11 for its reply with the flag byte. The checksum is the sum from the length
  // field through the data, low byte first: 04 + A3 + 01 = A8 in the all-YX request. Bit lists
  // start at position 0, so 0x42 sets entries 1 and 6.
  return {
      {"sync_request",
       hex("EB 90 0A 00 A0 01 1A 03 05 0E 07 09 EB 00"),
       req,
       {{"/function", "time_sync"},
        {"/length", 10},
        {"/time/year", 2026},
        {"/time/text", "2026-03-05 14:07:09"},
        {"/ok", true}}},
      {"sync_reply",
       hex("EB 90 0B 00 A0 01 00 1A 03 05 0E 07 09 EC 00"),
       rep,
       {{"/soe_flag", 0},
        {"/time/month", 3},
        {"/time/second", 9},
        {"/checksum/sent", 0xEC},
        {"/checksum/ok", true}}},
      {"measure_request",
       hex("EB 90 04 00 A1 01 A6 00"),
       req,
       {{"/function", "time_measure"}, {"/address", 1}}},
      {"measure_reply",
       hex("EB 90 05 00 A1 01 00 A7 00"),
       rep,
       {{"/code", 0xA1}, {"/soe_flag", 0}, {"/problems", json::array()}}},
      {"yc_request",
       hex("EB 90 05 00 A2 01 03 AB 00"),
       req,
       {{"/function", "telemetry"}, {"/group", 3}}},
      {"yc_reply",
       telemetry_reply(),
       rep,
       {{"/group", 3},
        {"/values/0/raw", 100},
        {"/values/1/raw", 0xFFF},
        {"/values/1/signed", -1},
        {"/values/2/signed", -1},
        {"/values/2/raw", 0xFFF},
        {"/values/31/raw", 0},
        {"/changed_yx/0/group", 4},
        {"/changed_yx/0/status", 0x42},
        {"/changed_yx/0/bits", {0, 1, 0, 0, 0, 0, 1, 0}},
        {"/changed_yx/1/group", 2}}},
      {"allyx_request", hex("EB 90 04 00 A3 01 A8 00"), req, {{"/function", "all_yx"}}},
      {"allyx_reply",
       all_yx_reply(),
       rep,
       {{"/length", 199},
        {"/soe_flag", 1},
        {"/groups/0/status", 0x82},
        {"/groups/0/bits", {0, 1, 0, 0, 0, 0, 0, 1}},
        {"/groups/193/group", 193},
        {"/groups/193/status", 1}}},
      {"dd_request", frame(0xA5, 1, {0x02}), req, {{"/function", "energy"}, {"/group", 2}}},
      {"dd_reply",
       energy_reply(),
       rep,
       {{"/address", 0x10},
        {"/group", 2},
        {"/counters/0/value", 0x12345678},
        {"/counters/15/value", 4294967295u},
        {"/counters/1/value", 0}}},
      {"soe_request", hex("EB 90 04 00 A6 01 AB 00"), req, {{"/function", "soe"}}},
      {"soe_reply",
       hex("EB 90 19 00 A6 01 00 1A 03 05 0E 07 09 FA 00 04 06 01 00 00 00 00 00 00 00 00 00 05 "
           "02"),
       rep,
       {{"/events/0/time/text", "2026-03-05 14:07:09.250"},
        {"/events/0/time/millisecond", 250},
        {"/events/0/group", 4},
        {"/events/0/position", 6},
        {"/events/0/state", 1},
        {"/soe_flag", 0}}},
      {"soe_reply_empty_more_wait",
       hex("EB 90 05 00 A6 01 01 AD 00"),
       rep,
       {{"/events", json::array()}, {"/soe_flag", 1}}},
      {"settings_request", hex("EB 90 04 00 A7 01 AC 00"), req, {{"/function", "call_settings"}}},
      {"yk_select_request",
       frame(0xAB, 1, {0x05, 0xCC}),
       req,
       {{"/function", "yk_select"}, {"/number", 5}, {"/action", 0xCC}, {"/action_name", "close"}}},
      {"yk_select_conf",
       frame(0xAB, 1, {0x00, 0xC8, 0x33, 0x01}),
       rep,
       {{"/number", 200}, {"/action_name", "open"}, {"/result", 1}, {"/positive", true}}},
      {"yk_cancel_request",
       frame(0xAC, 1, {0x05}),
       req,
       {{"/function", "yk_cancel"}, {"/number", 5}}},
      {"yk_cancel_conf",
       frame(0xAC, 1, {0x00, 0x05, 0x00}),
       rep,
       {{"/number", 5}, {"/result", 0}, {"/positive", false}}},
      {"yk_execute_request", frame(0xAD, 1, {0x05}), req, {{"/function", "yk_execute"}}},
      {"yk_execute_conf",
       frame(0xAD, 1, {0x01, 0x05, 0x01}),
       rep,
       {{"/function", "yk_execute"}, {"/soe_flag", 1}, {"/positive", true}}},
  };
}

class DecodeFrame : public testing::TestWithParam<Case> {};

TEST_P(DecodeFrame, EveryFieldReachesTheJson) {
  const Case& c = GetParam();
  // The direction is passed in because one code has a different layout each way: A2 with a single
  // data byte is a request, with flag, group and readings a reply.
  const Decoded d = decode(c.bytes, c.direction);
  const json j = to_json(d);
  // Warnings do not fail this check, only errors do.
  EXPECT_FALSE(d.has_errors()) << describe_frame(d);
  EXPECT_EQ(j.at("frame"), to_hex(c.bytes));
  // A pointer that leads nowhere yields null instead of throwing, so a field missing from the JSON
  // shows up as a mismatch with the pointer named.
  for (const auto& [pointer, want] : c.fields)
    EXPECT_EQ(j.value(json::json_pointer(pointer), json()), want) << pointer << " in " << j.dump();
  // What the station sends for each code, the direction guess gets right.
  EXPECT_EQ(guess_direction(c.bytes), c.direction);
}

INSTANTIATE_TEST_SUITE_P(AllCodes, DecodeFrame, testing::ValuesIn(cases()),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// The kind and severity are those of the first problem reported; further ones may follow it.
struct Fault {
  const char* name;
  Bytes bytes;
  Direction direction;
  const char* kind;
  Problem::Severity severity;
};

void PrintTo(const Fault& c, std::ostream* os) { *os << c.name; }

std::vector<Fault> faults() {
  using S = Problem::Severity;
  const auto req = Direction::request;
  const auto rep = Direction::reply;
  // The whole frame is 62 bytes, so cutting it to 30 leaves the length field promising data that
  // is not there.
  Bytes cut = telemetry_reply();
  cut.resize(30);
  // Where a wrong length or content is the point, the checksum still fits, so that it is not the
  // first problem: 06 + A2 + 01 + 03 + 00 = AC in the overlong request. The cut SOE entry has 10
  // bytes after the flag, where a full entry takes 20.
  return {
      // The last checksum byte is one off.
      {"bad_checksum", hex("EB 90 04 00 A3 01 A9 00"), req, "checksum", S::error},
      {"cut_in_length", hex("EB 90 05"), req, "short", S::error},
      {"cut_in_data", cut, rep, "short", S::error},
      {"no_sync", hex("01 02 03"), req, "sync", S::error},
      {"noise_before_sync", hex("55 EB 90 04 00 A3 01 A8 00"), req, "sync", S::error},
      {"length_below_4", hex("EB 90 03 00 A3 01"), req, "length", S::error},
      // The station drops a telemetry request with a byte too many.
      {"request_too_long", hex("EB 90 06 00 A2 01 03 00 AC 00"), req, "length", S::error},
      {"allyx_reply_short", frame(0xA3, 1, Bytes(100, 0)), rep, "length", S::error},
      {"soe_entry_cut", frame(0xA6, 1, Bytes(11, 0)), rep, "length", S::error},
      {"unknown_code", hex("EB 90 04 00 42 07 4D 00"), req, "unknown_code", S::warning},
      {"result_byte_2", frame(0xAD, 1, {0x00, 0x05, 0x02}), rep, "result", S::warning},
      {"soe_reserved_set",
       hex("EB 90 19 00 A6 01 00 1A 03 05 0E 07 09 FA 00 04 06 01 00 00 00 00 00 00 00 00 01 06 "
           "02"),
       rep, "reserved", S::warning},
  };
}

class DecodeFault : public testing::TestWithParam<Fault> {};

TEST_P(DecodeFault, IsReportedByKind) {
  const Fault& f = GetParam();
  const Decoded d = decode(f.bytes, f.direction);
  // front() on an empty list is undefined, so the test has to stop here if nothing was reported.
  ASSERT_FALSE(d.problems.empty()) << describe_frame(d);
  EXPECT_EQ(d.problems.front().kind, f.kind) << describe_frame(d);
  EXPECT_EQ(d.problems.front().severity, f.severity);
  // The text output says it too.
  EXPECT_NE(describe_frame(d).find(d.problems.front().text), std::string::npos);
  // A warning leaves the frame ok: an unknown code, an odd result byte or a set reserved byte is
  // mentioned without failing it.
  EXPECT_EQ(to_json(d).at("ok"), f.severity != Problem::Severity::error);
}

INSTANTIATE_TEST_SUITE_P(Faults, DecodeFault, testing::ValuesIn(faults()),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(DecodeStream, TakesFramesOneAfterTheOtherAndKeepsTheRest) {
  // A request, its reply, then three stray bytes: nothing is lost.
  const Bytes bytes = hex("EB 90 04 00 A3 01 A8 00 EB 90 05 00 A1 01 00 A7 00 EB 90 07");
  // No direction is given, so it has to be found for each frame. The input splits into 8, 9 and 3
  // bytes; the last piece ends inside its length field and comes back as a short frame with its
  // bytes kept.
  const auto frames = decode_all(bytes, std::nullopt);
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[0].direction, Direction::request);
  EXPECT_EQ(frames[1].direction, Direction::reply);
  EXPECT_EQ(frames[2].problems.front().kind, "short");
  EXPECT_EQ(frames[2].frame, hex("EB 90 07"));
}

// Looks for the labels anywhere in the text, not for their order or layout. 0xFFF is the raw
// reading at positions 1 and 2 of the sample reply.
TEST(DecodeText, NamesEveryEnvelopeField) {
  const std::string text = describe_frame(decode(telemetry_reply(), Direction::reply));
  for (const char* name : {"frame", "length", "function", "address", "soe flag", "group", "changed",
                           "checksum", "0xFFF"})
    EXPECT_NE(text.find(name), std::string::npos) << name << "\n" << text;
}

}  // namespace
}  // namespace kzm
