// SPDX-License-Identifier: MIT
// Every function code has a length rule and a body layout per direction. Bodies are read
// only when the length field proves the layout fits; a wrong checksum is reported but the
// body is still shown, since a person debugging a line wants to see what arrived.
#include "codec/decode.h"

#include <algorithm>
#include <array>

#include "codec/frame.h"

namespace kzm {
namespace {

using Data = std::span<const std::uint8_t>;

constexpr FunctionInfo kFunctions[] = {
    {0xA0, "time_sync", "time synchronisation"},
    {0xA1, "time_measure", "time measurement"},
    {0xA2, "telemetry", "telemetry and changed teleindication"},
    {0xA3, "all_yx", "all teleindication"},
    {0xA5, "energy", "energy counters"},
    {0xA6, "soe", "sequence of events"},
    {0xA7, "call_settings", "call settings"},
    {0xA8, "setting_preset", "setting preset"},
    {0xA9, "setting_preset_cancel", "setting preset cancel"},
    {0xAA, "set_settings", "set settings"},
    {0xAB, "yk_select", "telecontrol select"},
    {0xAC, "yk_cancel", "telecontrol cancel"},
    {0xAD, "yk_execute", "telecontrol execute"},
};

// L must be `base + k * step` (k >= 0; step 0: exactly base); base 0 accepts any L.
struct LengthRule {
  std::size_t base = 0;
  std::size_t step = 0;
  bool accepts(std::size_t length) const {
    if (base == 0) return true;
    if (length < base) return false;
    return step == 0 ? length == base : (length - base) % step == 0;
  }
  std::string text() const {
    return step == 0 ? std::to_string(base)
                     : std::to_string(base) + " + " + std::to_string(step) + " x n";
  }
};

// Bodies read data from behind the address byte; replies from behind the SOE flag.
using BodyParser = Body (*)(Data data, Decoded& out);

Body no_body(Data, Decoded&) { return std::monostate{}; }

DateTime read_time(Data d) {
  return DateTime{2000 + d[0], d[1], d[2], d[3], d[4], d[5], std::nullopt};
}

Body time_body(Data d, Decoded&) { return TimeBody{read_time(d)}; }

Body group_body(Data d, Decoded&) { return GroupBody{d[0]}; }

void check_result(std::uint8_t result, Decoded& out) {
  if (result > 1)
    out.problems.push_back({"result", Problem::Severity::warning,
                            "result byte " + to_hex(Data(&result, 1)) +
                                " is neither 1 (positive) nor 0 (negative): taken as negative"});
}

Body yk_select_request(Data d, Decoded&) { return YkBody{d[0], d[1], std::nullopt}; }
Body yk_number_request(Data d, Decoded&) { return YkBody{d[0], std::nullopt, std::nullopt}; }

Body yk_select_conf(Data d, Decoded& out) {
  check_result(d[2], out);
  return YkBody{d[0], d[1], d[2]};
}

Body yk_number_conf(Data d, Decoded& out) {
  check_result(d[1], out);
  return YkBody{d[0], std::nullopt, d[1]};
}

Body telemetry_reply(Data d, Decoded&) {
  TelemetryBody body;
  body.group = d[0];
  for (std::size_t m = 0; m < kYcPerGroup / 2; ++m) {
    const std::uint8_t a = d[1 + 3 * m], mid = d[2 + 3 * m], b = d[3 + 3 * m];
    body.raw[2 * m] = static_cast<std::uint16_t>(a | (mid & 0x0F) << 8);
    body.raw[2 * m + 1] = static_cast<std::uint16_t>(b | (mid >> 4) << 8);
  }
  for (std::size_t i = 1 + 48; i + 1 < d.size(); i += 2) body.changed.push_back({d[i], d[i + 1]});
  return body;
}

Body all_yx_reply(Data d, Decoded&) {
  AllYxBody body;
  std::copy_n(d.begin(), kYxGroups, body.status.begin());
  return body;
}

Body energy_reply(Data d, Decoded&) {
  EnergyBody body;
  body.group = d[0];
  for (std::size_t i = 0; i < kDdPerGroup; ++i) {
    const std::size_t at = 1 + 4 * i;
    body.counters[i] =
        static_cast<std::uint32_t>(d[at]) | static_cast<std::uint32_t>(d[at + 1]) << 8 |
        static_cast<std::uint32_t>(d[at + 2]) << 16 | static_cast<std::uint32_t>(d[at + 3]) << 24;
  }
  return body;
}

Body soe_reply(Data d, Decoded& out) {
  SoeBody body;
  for (std::size_t at = 0; at + kSoeEntrySize <= d.size(); at += kSoeEntrySize) {
    const Data e = d.subspan(at, kSoeEntrySize);
    SoeEvent event{read_time(e), e[8], e[9], e[10]};
    event.time.millisecond = e[6] | e[7] << 8;
    body.events.push_back(event);
    if (std::any_of(e.begin() + 11, e.end(), [](std::uint8_t b) { return b != 0; }))
      out.problems.push_back({"reserved", Problem::Severity::warning,
                              "SOE entry " + std::to_string(at / kSoeEntrySize) +
                                  ": the nine reserved bytes are not all 0"});
  }
  return body;
}

struct Layout {
  LengthRule request;
  BodyParser parse_request;
  LengthRule reply;
  BodyParser parse_reply;
};

// Requests without a rule are accepted at any length; every reply has one.
constexpr Layout kEmptyReply{{}, no_body, {5}, no_body};

Layout layout_of(std::uint8_t code) {
  switch (code) {
    case kFcTimeSync:
      return {{10}, time_body, {11}, time_body};
    case kFcTelemetry:
      return {{5}, group_body, {54, 2}, telemetry_reply};
    case kFcAllYx:
      return {{4}, no_body, {199}, all_yx_reply};
    case kFcEnergy:
      return {{5}, group_body, {70}, energy_reply};
    case kFcSoe:
      return {{}, no_body, {5, kSoeEntrySize}, soe_reply};
    case kFcYkSelect:
      return {{6}, yk_select_request, {8}, yk_select_conf};
    case kFcYkCancel:
      return {{5}, yk_number_request, {7}, yk_number_conf};
    case kFcYkExecute:
      return {{5}, yk_number_request, {7}, yk_number_conf};
    default:
      return kEmptyReply;
  }
}

std::string code_hex(std::uint8_t code) { return "0x" + to_hex(Data(&code, 1)); }

// The envelope: sync, length, code, address, checksum. False when the frame is not whole.
bool read_envelope(Data bytes, Decoded& out) {
  const std::uint8_t sync[] = {kSync1, kSync2};
  const auto at = std::search(bytes.begin(), bytes.end(), std::begin(sync), std::end(sync));
  if (at == bytes.end()) {
    out.frame.assign(bytes.begin(), bytes.end());
    out.problems.push_back({"sync", Problem::Severity::error, "no sync bytes EB 90 found"});
    return false;
  }
  out.skipped = static_cast<std::size_t>(at - bytes.begin());
  if (out.skipped > 0)
    out.problems.push_back({"sync", Problem::Severity::error,
                            std::to_string(out.skipped) + " bytes before the sync bytes skipped"});
  const Data rest = bytes.subspan(out.skipped);
  out.length = length_field(rest);
  if (!out.length) {
    out.frame.assign(rest.begin(), rest.end());
    out.problems.push_back(
        {"short", Problem::Severity::error,
         "frame cut short: " + std::to_string(rest.size()) + " bytes, the length field needs 4"});
    return false;
  }
  if (rest.size() > 4) out.code = rest[4];
  if (rest.size() > 5) out.addr = rest[5];
  if (*out.length < kMinLength) {
    out.frame.assign(rest.begin(), rest.end());
    out.problems.push_back({"length", Problem::Severity::error,
                            "length field " + std::to_string(*out.length) + " is below 4"});
    return false;
  }
  const std::size_t size = *out.length + 4;
  out.frame.assign(rest.begin(),
                   rest.begin() + static_cast<std::ptrdiff_t>(std::min(size, rest.size())));
  if (rest.size() < size) {
    out.problems.push_back({"short", Problem::Severity::error,
                            "frame cut short: " + std::to_string(rest.size()) + " of " +
                                std::to_string(size) + " bytes"});
    return false;
  }
  out.checksum_sent = static_cast<std::uint16_t>(rest[size - 2] | rest[size - 1] << 8);
  out.checksum_computed = checksum(rest.subspan(2, *out.length));
  if (!out.checksum_ok())
    out.problems.push_back({"checksum", Problem::Severity::error,
                            "checksum " + to_hex(rest.subspan(size - 2, 2)) + " sent, " +
                                to_hex(std::array<std::uint8_t, 2>{
                                    static_cast<std::uint8_t>(*out.checksum_computed & 0xFF),
                                    static_cast<std::uint8_t>(*out.checksum_computed >> 8)}) +
                                " computed"});
  return true;
}

void read_body(Decoded& out) {
  const std::uint8_t code = *out.code;
  if (out.direction == Direction::reply && out.frame.size() > kMaxReplyFrameSize)
    out.problems.push_back({"length", Problem::Severity::error,
                            "reply of " + std::to_string(out.frame.size()) +
                                " bytes: a station sends at most " +
                                std::to_string(kMaxReplyFrameSize)});
  if (!function_info(code))
    out.problems.push_back({"unknown_code", Problem::Severity::warning,
                            "function code " + code_hex(code) +
                                " is unknown: the station answers it with an empty reply"});
  const Layout layout = layout_of(code);
  const bool request = out.direction == Direction::request;
  const LengthRule rule = request ? layout.request : layout.reply;
  if (!rule.accepts(*out.length)) {
    out.problems.push_back({"length", Problem::Severity::error,
                            std::string(request ? "request " : "reply ") + code_hex(code) +
                                " has length " + std::to_string(*out.length) + ", expected " +
                                rule.text()});
    return;
  }
  Data data = Data(out.frame).subspan(kHeaderSize, *out.length - kMinLength);
  if (!request) {
    if (data.empty()) return;
    out.soe_flag = data[0];
    data = data.subspan(1);
  }
  out.body = (request ? layout.parse_request : layout.parse_reply)(data, out);
}

}  // namespace

bool Decoded::has_errors() const {
  return std::any_of(problems.begin(), problems.end(),
                     [](const Problem& p) { return p.severity == Problem::Severity::error; });
}

const FunctionInfo* function_info(std::uint8_t code) {
  for (const FunctionInfo& f : kFunctions)
    if (f.code == code) return &f;
  return nullptr;
}

Decoded decode(std::span<const std::uint8_t> bytes, Direction direction) {
  Decoded out;
  out.direction = direction;
  if (read_envelope(bytes, out)) read_body(out);
  return out;
}

Direction guess_direction(std::span<const std::uint8_t> frame) {
  const auto length = length_field(frame);
  if (!length || frame.size() < 5) return Direction::request;
  const Layout layout = layout_of(frame[4]);
  const bool as_request = layout.request.base != 0 && layout.request.accepts(*length);
  const bool as_reply = layout.reply.accepts(*length);
  if (as_request) return Direction::request;
  if (as_reply || *length >= 5) return Direction::reply;
  return Direction::request;
}

std::vector<Decoded> decode_all(std::span<const std::uint8_t> bytes,
                                std::optional<Direction> direction) {
  std::vector<Decoded> frames;
  while (!bytes.empty()) {
    const std::uint8_t sync[] = {kSync1, kSync2};
    const auto at = std::search(bytes.begin(), bytes.end(), std::begin(sync), std::end(sync));
    const std::size_t from = static_cast<std::size_t>(at - bytes.begin());
    const Direction dir = direction ? *direction : guess_direction(bytes.subspan(from));
    Decoded d = decode(bytes, dir);
    const std::size_t used = d.skipped + d.frame.size();
    frames.push_back(std::move(d));
    bytes = bytes.subspan(std::clamp<std::size_t>(used, 1, bytes.size()));
  }
  return frames;
}

}  // namespace kzm
