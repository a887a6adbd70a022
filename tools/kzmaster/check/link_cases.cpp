// SPDX-License-Identifier: MIT
// The envelope and the way a station reads its line: every answer framed and summed
// right and carrying the request's address; no answer to a frame a station must drop;
// reading resumes after garbage, a half frame and a frame that comes byte by byte. The
// frame after a dropped one must be answered the first time it is sent: a station that
// lost it would otherwise pass on the master's retry.
#include <fmt/format.h>

#include "check/judge.h"
#include "codec/requests.h"

namespace kzm::check {
namespace {

// One request of every function code, and an unknown one.
std::vector<Bytes> every_code(const Setup& s) {
  std::vector<Bytes> out{time_sync_request(s.addr, local_time(std::chrono::system_clock::now())),
                         telemetry_request(s.addr, 0), all_yx_request(s.addr),
                         energy_request(s.addr, 0), soe_request(s.addr)};
  for (std::uint8_t code :
       std::initializer_list<std::uint8_t>{0xA1, 0xA4, 0xA7, 0xA8, 0xA9, 0xAA, 0x42})
    out.push_back(make_frame(code, s.addr, {}));
  return out;
}

void envelope(Run& r) {
  for (const Bytes& request : every_code(r.setup))
    poll(r, request, "answer to " + hex_byte(request[4]));
}

// A frame the station must drop without an answer, then a request it must answer.
struct Dropped {
  const char* id;
  const char* title;
  const char* hex;       // without the checksum, which is appended
  bool corrupt = false;  // the checksum is sent one too high
};

constexpr Dropped kDropped[] = {
    {"bad-checksum", "no answer to a wrong checksum", "EB 90 04 00 A3 01", true},
    // Each with a correct checksum: only the length is wrong for the code.
    {"wrong-length-a0", "no answer to a time sync of length 9", "EB 90 09 00 A0 01 1A 03 05 0E 07"},
    {"wrong-length-a2", "no answer to a telemetry request of length 6", "EB 90 06 00 A2 01 03 00"},
    {"wrong-length-a3", "no answer to an all-teleindication request of length 5",
     "EB 90 05 00 A3 01 00"},
    {"wrong-length-a5", "no answer to an energy request of length 4", "EB 90 04 00 A5 01"},
    {"wrong-length-ad", "no answer to an execute of length 6", "EB 90 06 00 AD 01 00 00"},
    {"wrong-length-ad-4", "no answer to an execute of length 4", "EB 90 04 00 AD 01"},
    // Telecontrol of a number stations seldom have (FF) and an undefined action (55): a
    // station that took one of these would refuse it, and its answer shows.
    {"wrong-length-ab-5", "no answer to a select of length 5", "EB 90 05 00 AB 01 FF"},
    {"wrong-length-ab-7", "no answer to a select of length 7", "EB 90 07 00 AB 01 FF 55 00"},
    {"wrong-length-ac-4", "no answer to a cancel of length 4", "EB 90 04 00 AC 01"},
    {"wrong-length-ac-6", "no answer to a cancel of length 6", "EB 90 06 00 AC 01 FF 00"},
    // Length fields below the 4 bytes of the smallest frame.
    {"short-length-3", "no answer to a length field of 3", "EB 90 03 00 A3"},
    {"short-length-2", "no answer to a length field of 2", "EB 90 02 00"},
};

Bytes frame_of(const Dropped& d) {
  Bytes f = *append_checksum(*parse_hex(d.hex));
  if (d.corrupt) ++f[f.size() - 2];
  return f;
}

Case dropped_case(const Dropped& d) {
  return {std::string("link.") + d.id,
          d.title,
          to_hex(frame_of(d)) + ", then a time measurement",
          "silence for the quiet window, then the time measurement answered the first time",
          {},
          [d](Run& r) {
            r.line.send(frame_of(d));
            expect_silence(r, "the dropped frame");
            expect_answered_at_once(r);
          }};
}

Case address_case(std::uint8_t addr) {
  const std::string a = hex_byte(addr);
  return {"link.address-" + fmt::format("{:02x}", addr),
          "an answer carries the request's address " + a,
          "time measurement A1 to address " + a,
          "empty reply to address " + a,
          {},
          [addr](Run& r) {
            poll(r, time_measure_request(addr), "answer to address " + hex_byte(addr));
          }};
}

// Bytes that hold no sync pair, not even across their end and the next frame.
const Bytes kGarbage{0x00, 0x11, 0x90, 0xEB, 0x22, 0x55, 0xAA, 0xFF, 0x90, 0x33};

void garbage(Run& r) {
  r.line.send(kGarbage);
  expect_silence(r, "the garbage");
  expect_answered_at_once(r);
}

// The head of a frame never finished: the next whole frame must still be answered.
void half_frame(Run& r) {
  r.line.send(*parse_hex("EB 90 04 00 A3"));
  expect_silence(r, "the half frame");
  expect_answered_at_once(r);
}

void single_bytes(Run& r) {
  const Bytes request = all_yx_request(r.setup.addr);
  r.line.send_bytewise(request, milliseconds(5));
  usable(r, r.line.next(r.setup.reply_wait), request, "answer to the bytes");
  expect_silence(r, "after the answer");
}

void back_to_back(Run& r) {
  Bytes both = time_measure_request(r.setup.addr);
  const Bytes second = all_yx_request(r.setup.addr);
  both.insert(both.end(), second.begin(), second.end());
  r.line.send(both);
  usable(r, r.line.next(r.setup.reply_wait), time_measure_request(r.setup.addr), "first answer");
  usable(r, r.line.next(r.setup.reply_wait), second, "second answer");
  expect_silence(r, "after both answers");
}

}  // namespace

std::vector<Case> link_cases(const Setup&) {
  std::vector<Case> out{{"link.envelope",
                         "every answer has the envelope, length and checksum",
                         "one request of each function code A0 to AA and the unknown code 42",
                         "one answer each: sync bytes, a length fitting the code, checksum right",
                         {},
                         envelope}};
  for (std::uint8_t addr : std::initializer_list<std::uint8_t>{0x00, 0x01, 0xFF})
    out.push_back(address_case(addr));
  for (const Dropped& d : kDropped) out.push_back(dropped_case(d));
  out.push_back({"link.garbage",
                 "reading resumes after garbage",
                 to_hex(kGarbage) + ", then a time measurement",
                 "silence, then the answer to the first sending",
                 {},
                 garbage});
  out.push_back({"link.half-frame",
                 "reading resumes after a half frame",
                 "EB 90 04 00 A3, then a time measurement",
                 "silence, then the answer to the first sending",
                 {},
                 half_frame});
  out.push_back({"link.single-bytes",
                 "a frame split into single bytes is answered",
                 "all teleindication A3, one byte at a time",
                 "one answer",
                 {},
                 single_bytes});
  out.push_back({"link.back-to-back",
                 "two requests back to back are both answered",
                 "time measurement and all teleindication in one write",
                 "both answers, in order, and nothing else",
                 {},
                 back_to_back});
  return out;
}

}  // namespace kzm::check
