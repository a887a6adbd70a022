// SPDX-License-Identifier: MIT
// The polls: each reply's length and layout, the empty reply that echoes every code without
// a reply of its own, a telemetry group the station does not have, and the SOE flag against
// the SOE replies. Values are judged only with a station file (station_cases.cpp).
#include <algorithm>

#include <fmt/format.h>

#include "check/judge.h"
#include "codec/requests.h"
#include "render/describe.h"

namespace kzm::check {
namespace {

using std::chrono::system_clock;

// The station's clock is judged against the master's: the reply must carry a time between
// the sending of the request and the arrival of the reply, within the tolerance. The
// request carries a time days away from both, which the station must not answer with.
constexpr auto kFarOff = std::chrono::hours(24 * 3 + 7) + std::chrono::minutes(13);

void time_sync(Run& r) {
  const auto sent = system_clock::now();
  const auto d =
      poll(r, time_sync_request(r.setup.addr, local_time(sent - kFarOff)), "time sync reply");
  const auto received = system_clock::now();
  if (!d) return;
  const DateTime& t = std::get<TimeBody>(d->body).time;
  if (!valid_time(t)) return r.fail("the station's time " + format_datetime(t) + " is no date");
  if (judge_time(r, t, sent, received, "the station's time"))
    r.note(fmt::format("station time {}, within {} s of the master's clock", format_datetime(t),
                       r.setup.clock_tolerance_s));
}

Case empty_case(std::uint8_t code, const char* what) {
  const std::string c = hex_byte(code);
  // The id has the code in lower case, the texts in upper case. The expected length of 5 is code,
  // address, one flag byte and two checksum bytes.
  return {"polls.empty-" + fmt::format("{:02x}", code),
          std::string(what) + " " + c + " gets the empty reply echoing it",
          "code " + c + ", no data",
          "L = 5, code " + c + ", the request's address",
          {},
          [code](Run& r) {
            poll(r, make_frame(code, r.setup.addr, {}), "reply to " + hex_byte(code));
          }};
}

// Each row becomes one case. Its id is built from the code alone, so a code listed twice would
// give two cases the same id.
struct EmptyCode {
  std::uint8_t code;
  const char* what;
};
constexpr EmptyCode kEmpty[] = {
    {0xA1, "time measurement"}, {0xA4, "code"},          {0xA7, "call settings"},
    {0xA8, "setting preset"},   {0xA9, "preset cancel"}, {0xAA, "set settings"},
    {0x00, "unknown code"},     {0x42, "unknown code"},  {0xAE, "unknown code"},
    {0xFF, "unknown code"},
};

std::uint8_t yc_group(const Setup& s) {
  // Without a station file, or with one that lists no telemetry, group 0 is asked for.
  if (!s.station || s.station->yc.empty()) return 0;
  return static_cast<std::uint8_t>(groups_of(s.station->yc).front());
}

// The highest group number without telemetry; 255 when nothing is known.
std::uint8_t unconfigured_yc_group(const Setup& s) {
  if (!s.station) return 255;
  const auto groups = groups_of(s.station->yc);
  // Counts down so that the first gap found is the highest: with groups 0 to 3 and 255 configured,
  // the result is 254. The search needs the groups in ascending order.
  for (int g = 255; g > 0; --g)
    if (!std::binary_search(groups.begin(), groups.end(), g)) return static_cast<std::uint8_t>(g);
  return 0;
}

void telemetry(Run& r, std::uint8_t group) {
  poll(r, telemetry_request(r.setup.addr, group), "telemetry reply");
}

void telemetry_unconfigured(Run& r, std::uint8_t group) {
  if (!r.setup.station) r.note(fmt::format("group {} taken as one the station lacks", group));
  const auto d = poll(r, telemetry_request(r.setup.addr, group), "telemetry reply");
  if (!d || r.setup.station) return;  // with a station file every reply is judged so
  const auto& b = std::get<TelemetryBody>(d->body);
  for (std::size_t i = 0; i < kYcPerGroup; ++i)
    if (b.raw[i] != 0) r.fail(fmt::format("position {} is {:03X}, expected 0", i, b.raw[i]));
}

// The reply gets no judgement beyond usable, so a fault in its length shows only as a problem
// found by the decoder.
void all_yx(Run& r) { poll(r, all_yx_request(r.setup.addr), "all-teleindication reply"); }

void energy(Run& r, std::uint8_t group) {
  poll(r, energy_request(r.setup.addr, group), "energy reply");
}

void soe(Run& r) { soe_poll(r); }

// SOE is asked for while the flag says records wait; each such request finds at least one.
void soe_drain(Run& r) {
  const auto first = poll(r, time_measure_request(r.setup.addr), "time measurement");
  if (!first) return;
  bool waiting = first->soe_flag == 1;
  for (int i = 0; i < 40 && !r.line.out_of_time(); ++i) {
    const Bytes request = soe_request(r.setup.addr);
    const auto d = poll(r, request, "SOE reply");
    if (!d) return;
    const auto& b = std::get<SoeBody>(d->body);
    if (waiting && b.events.empty())
      r.fail("the flag said SOE records wait, the SOE reply carries none");
    waiting = d->soe_flag == 1;
    if (waiting) continue;
    if (r.setup.still) r.known.soe_waiting = 0;
    return r.note(fmt::format("flag 0 after {} SOE requests", i + 1));
  }
  r.fail("the SOE flag stays 1 after 40 SOE requests");
}

}  // namespace

std::vector<Case> poll_cases(const Setup& s) {
  std::vector<Case> out{{"polls.time-sync",
                         "time sync answers the station's time, close to the master's clock",
                         "A0 with a time 3 days 7 h 13 min before the master's",
                         fmt::format("L = 11, a valid date and time within {} s of the master's "
                                     "clock ({} time)",
                                     s.clock_tolerance_s, s.station_utc ? "UTC" : "local"),
                         {},
                         time_sync}};
  for (const EmptyCode& e : kEmpty) out.push_back(empty_case(e.code, e.what));
  const std::uint8_t yc = yc_group(s), none = unconfigured_yc_group(s);
  const std::uint8_t dd = s.station && !s.station->dd.empty()
                              ? static_cast<std::uint8_t>(groups_of(s.station->dd).front())
                              : 0;
  out.push_back({"polls.telemetry",
                 "telemetry reply: length and layout",
                 fmt::format("A2 group {}", yc),
                 "L = 54 + 2k, the group echoed, 32 packed values, k <= 98 changed groups",
                 {},
                 [yc](Run& r) { telemetry(r, yc); }});
  out.push_back({"polls.telemetry-unconfigured",
                 "a telemetry group the station lacks is zeros",
                 fmt::format("A2 group {}", none),
                 "L = 54 + 2k, the group echoed, 48 zero bytes",
                 {},
                 [none](Run& r) { telemetry_unconfigured(r, none); }});
  out.push_back({"polls.all-yx",
                 "all-teleindication reply: length and layout",
                 "A3",
                 "L = 199: the SOE flag and 194 status bytes",
                 {},
                 all_yx});
  out.push_back({"polls.energy",
                 "energy reply: length and layout",
                 fmt::format("A5 group {}", dd),
                 "L = 70, the group echoed, 16 counters",
                 {},
                 [dd](Run& r) { energy(r, dd); }});
  out.push_back({"polls.soe",
                 "SOE reply: length and layout",
                 "A6",
                 "L = 5 + 20k, k <= 12 entries with valid times, positions 0 to 7, states 0 or 1",
                 {},
                 soe});
  out.push_back({"polls.soe-flag",
                 "the SOE flag and the SOE replies agree; draining ends at 0",
                 "A1, then A6 while the flag is 1",
                 "every A6 asked for by flag 1 carries entries; the flag ends at 0",
                 {},
                 soe_drain});
  return out;
}

}  // namespace kzm::check
