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

// A frame of any code and length: `size` data bytes, the first ones given, the rest 0.
Bytes frame_with(std::uint8_t code, std::uint8_t addr, Bytes data, std::size_t size) {
  data.resize(size, 0);
  return make_frame(code, addr, data);
}

Bytes cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The next frame must be the answer to `request`: one sent to anything before it would
// come first.
void answered_next(Run& r, const Bytes& request, const std::string& what) {
  usable(r, r.line.next(r.setup.reply_wait), request, what);
}

// A request whose answer the check can judge on any station: energy of a group the
// station has, or 0.
Bytes energy_probe(const Setup& s) {
  const std::uint8_t g = s.station && !s.station->dd.empty()
                             ? static_cast<std::uint8_t>(groups_of(s.station->dd).back())
                             : 0;
  return energy_request(s.addr, g);
}

// The frame cut in two at every byte boundary, the halves apart: one answer each time.
void split_everywhere(Run& r) {
  const Bytes request = energy_probe(r.setup);
  for (std::size_t k = 1; k < request.size() && !r.failed(); ++k) {
    r.line.send(Bytes(request.begin(), request.begin() + static_cast<std::ptrdiff_t>(k)));
    r.line.pause(milliseconds(20));
    r.line.send(Bytes(request.begin() + static_cast<std::ptrdiff_t>(k), request.end()));
    answered_next(r, request, fmt::format("answer to the frame cut after byte {}", k));
  }
}

// A whole frame and the first bytes of the next in one write, the rest later: the first
// is answered at once, the second once it is whole.
void frame_and_head(Run& r) {
  const Bytes first = time_measure_request(r.setup.addr), second = energy_probe(r.setup);
  for (std::size_t k = 1; k < second.size() && !r.failed(); ++k) {
    r.line.send(cat(first, Bytes(second.begin(), second.begin() + static_cast<std::ptrdiff_t>(k))));
    answered_next(r, first,
                  fmt::format("answer to the whole frame before {} bytes of the next", k));
    r.line.pause(milliseconds(20));
    r.line.send(Bytes(second.begin() + static_cast<std::ptrdiff_t>(k), second.end()));
    answered_next(r, second, fmt::format("answer to the frame completed after byte {}", k));
  }
}

// Garbage that holds sync pairs, each with what it must not hide behind it.
struct FalseSync {
  const char* hex;
  const char* what;
};
constexpr FalseSync kFalseSync[] = {
    {"EB 90", "a sync pair whose length is the next sync pair (37099)"},
    {"EB", "a lone EB before the sync pair"},
    {"90 EB", "90 EB before the sync pair"},
    {"EB 90 06 00 A2 01", "a header of 10 bytes whose checksum falls inside the frame"},
    {"EB 90 EB 90 05 00", "two sync pairs, the second with a header of 9 bytes"},
    {"00 EB 90 04 00 A3 01 A9 00 EB 90 02 00", "a frame with a wrong checksum, then a length of 2"},
};

void false_sync(Run& r) {
  const Bytes request = time_measure_request(r.setup.addr);
  for (const FalseSync& f : kFalseSync) {
    if (r.failed()) return;
    r.line.send(cat(*parse_hex(f.hex), request));
    answered_next(r, request, std::string("answer to the frame behind ") + f.what);
  }
  // A header whose length reaches past the frame behind it: that frame can be found only
  // when the false one is whole, and the one after is answered too.
  r.line.send(cat(*parse_hex("EB 90 0C 00 A3 01"), request));
  r.line.pause(r.setup.quiet);
  r.line.send(request);
  answered_next(r, request, "answer to the frame behind a header of 16 bytes");
  answered_next(r, request, "answer to the frame after it");
}

// A length field no frame can have, then a request: answered the first time it is sent.
// Above 1020 only the first 8 bytes of the frame go out: the station must drop it then.
Case impossible_length(std::size_t length) {
  const Bytes head{kSync1,
                   kSync2,
                   static_cast<std::uint8_t>(length & 0xFF),
                   static_cast<std::uint8_t>(length >> 8),
                   kFcAllYx,
                   0x01,
                   0x00,
                   0x00};
  const Bytes sent = length < kMinLength ? Bytes(head.begin(), head.begin() + 4) : head;
  return {fmt::format("link.length-{}", length),
          fmt::format("a length field of {} is dropped and reading goes on", length),
          to_hex(sent) + ", then a time measurement",
          "the time measurement answered the first time, nothing before it",
          {},
          [sent](Run& r) {
            const Bytes request = time_measure_request(r.setup.addr);
            r.line.send(sent);
            r.line.pause(milliseconds(20));
            r.line.send(request);
            answered_next(r, request, "answer to the time measurement");
          }};
}

// The largest frame a station takes: 1024 bytes, a time measurement with 1016 data bytes.
void longest_frame(Run& r) {
  const Bytes request = frame_with(kFcTimeMeasure, r.setup.addr, {}, kMaxFrameSize - 8);
  r.line.send(request);
  answered_next(r, request, "answer to the frame of 1024 bytes");
}

// A function code and the length its request must have (0: any).
struct CodeLength {
  std::uint8_t code;
  std::size_t length;
};
constexpr CodeLength kCodeLengths[] = {
    {kFcTimeSync, 10}, {kFcTimeMeasure, 0}, {kFcTelemetry, 5}, {kFcAllYx, 4}, {0xA4, 0},
    {kFcEnergy, 5},    {kFcSoe, 0},         {0xA7, 0},         {0xAA, 0},     {kFcYkSelect, 6},
    {kFcYkCancel, 5},  {kFcYkExecute, 5},   {0x42, 0},
};

// The data of a request of the code: a date, a group the station may lack, a number it
// lacks with an undefined action, so that nothing is operated.
Bytes data_of(std::uint8_t code, const Setup& s) {
  switch (code) {
    case kFcTimeSync: {
      const DateTime t = local_time(std::chrono::system_clock::now());
      return {static_cast<std::uint8_t>(t.year - 2000), static_cast<std::uint8_t>(t.month),
              static_cast<std::uint8_t>(t.day),         static_cast<std::uint8_t>(t.hour),
              static_cast<std::uint8_t>(t.minute),      static_cast<std::uint8_t>(t.second)};
    }
    case kFcYkSelect:
      return {s.yk_unknown, 0x55};
    case kFcYkCancel:
    case kFcYkExecute:
      return {s.yk_unknown};
    default:
      return {};
  }
}

// At L - 1 and L + 1 a code of fixed length gets no answer: the time measurement behind
// each is answered first. At L it is answered; a code of any length is answered at 4, 5
// and 6.
void lengths_of(Run& r, CodeLength c) {
  const Bytes probe = time_measure_request(r.setup.addr);
  const Bytes data = data_of(c.code, r.setup);
  const std::size_t at = c.length ? c.length : 5;
  for (std::size_t length = at - 1; length <= at + 1 && !r.failed(); ++length) {
    const bool answers = c.length == 0 ? length >= kMinLength : length == c.length;
    if (length < kMinLength) continue;  // the length cases send these
    const Bytes request = frame_with(c.code, r.setup.addr, data, length - kMinLength);
    r.line.send(request);
    if (answers) {
      answered_next(r, request, fmt::format("answer to {} of length {}", hex_byte(c.code), length));
      continue;
    }
    r.line.send(probe);
    answered_next(
        r, probe,
        fmt::format("the time measurement behind {} of length {}", hex_byte(c.code), length));
  }
}

Case lengths_case(CodeLength c) {
  const std::string code = hex_byte(c.code);
  const std::string rule = c.length ? fmt::format("L = {}: silence at {} and {}, an answer at {}",
                                                  c.length, c.length - 1, c.length + 1, c.length)
                                    : std::string("any length: an answer at 4, 5 and 6");
  return {fmt::format("link.lengths-{:02x}", c.code),
          "code " + code + " at the lengths around its own: " + rule,
          "code " + code + " at L - 1, L, L + 1, a time measurement behind each one dropped",
          rule + "; the time measurement behind a dropped one answered first",
          {},
          [c](Run& r) { lengths_of(r, c); }};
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
  out.push_back({"link.split-everywhere",
                 "a frame cut in two at every byte boundary is answered",
                 "an energy request in two writes 20 ms apart, cut after byte 1, 2, ... 8",
                 "one answer for each cut",
                 {},
                 split_everywhere});
  out.push_back({"link.frame-and-head",
                 "a frame and the first bytes of the next: the first answered at once",
                 "a time measurement with the first 1 to 8 bytes of an energy request, the rest "
                 "20 ms later",
                 "the time measurement answered, then the energy request once whole",
                 {},
                 frame_and_head});
  out.push_back({"link.false-sync",
                 "sync pairs in garbage do not hide the frame behind them",
                 "lone and false sync pairs, false headers, a bad frame, each before a time "
                 "measurement",
                 "each time measurement answered the first time it is sent",
                 {},
                 false_sync});
  for (std::size_t length : {0u, 1u, 1021u, 2000u, 65535u})
    out.push_back(impossible_length(length));
  out.push_back({"link.longest-frame",
                 "a frame of 1024 bytes (L = 1020) is taken",
                 "a time measurement with 1016 data bytes",
                 "the empty reply",
                 {},
                 longest_frame});
  for (const CodeLength& c : kCodeLengths) out.push_back(lengths_case(c));
  return out;
}

}  // namespace kzm::check
