// SPDX-License-Identifier: MIT
// The judgements the cases share: a usable answer to a request, silence, a telecontrol
// confirmation. Each records what is wrong in the run and says whether the case can go on.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "check/check.h"

namespace kzm::check {

std::string hex_byte(unsigned b);

// The answer is there, whole, checksum-correct, of the length its code has, carries the
// expected code and the request's address, fits the 255 bytes a station sends, and has an
// SOE flag and a result byte of 0 or 1; then every field of its body is judged against
// the request, the station file and what the check knows (content.h).
bool usable(Run& r, const std::optional<Decoded>& d, const Bytes& request, const std::string& what);

// Sends a request and judges its answer as usable; polls are sent again on silence.
std::optional<Decoded> poll(Run& r, const Bytes& request, const std::string& what);

// No frame within the quiet window after what was sent.
void expect_silence(Run& r, const std::string& what);

// A station still answers after a frame it should have dropped: a time measurement.
void expect_alive(Run& r);

// The same without a second try: a station that lost the frame that came after a bad one
// fails, also when it would answer the time measurement sent again.
void expect_answered_at_once(Run& r);

// A telecontrol confirmation of `code` for `number`; a select also echoes `action`.
// `result`: 1 or 0 expected, nothing when either will do. The confirmation itself, if any.
struct YkExpect {
  std::uint8_t code;
  std::uint8_t number;
  std::optional<std::uint8_t> action;
  std::optional<std::uint8_t> result;
};
std::optional<YkBody> expect_confirmation(Run& r, const Bytes& request, const YkExpect& e,
                                          std::chrono::milliseconds wait);

// A calendar date and time that can exist (the year is 2000 to 2255 on the wire).
bool valid_time(const DateTime& t);

using MasterTime = std::chrono::system_clock::time_point;

// The station's time must lie between two readings of the master's clock, give or take
// the tolerance; a time without milliseconds stands for the whole second it names.
// False, with the failure recorded, when it does not.
bool judge_time(Run& r, const DateTime& t, MasterTime from, MasterTime to, const std::string& what);

// The station's clock against the master's, measured once a run (then known): the time
// sync is asked until the second it answers changes, which brackets the station's tick
// between two requests. Nothing when the station's seconds do not tick.
std::optional<StationClock> station_clock(Run& r);

// An SOE entry's time must lie within the window in which the change was made (the
// execute sent, its confirmation received), read on the station's clock, give or take
// its stated resolution and the uncertainty of that clock. Without a measured clock the
// clock tolerance is allowed instead. False, with the failure recorded, when it does not.
bool judge_soe_time(Run& r, const DateTime& t, MasterTime from, MasterTime to,
                    const std::string& what);

// One SOE request; the reply when usable (its entries judged as every SOE reply's are).
std::optional<Decoded> soe_poll(Run& r);

}  // namespace kzm::check
