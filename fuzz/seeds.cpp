// SPDX-License-Identifier: MIT
// Writes the seed corpora of the fuzz targets: real frames of every function code, in the
// input format of each target (stream_target.cpp, session_ops.h, create_target.cpp,
// decode_target.cpp). The corpora under fuzz/corpus are its output:
//   kz_fuzz_seeds <corpus directory>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "harness.h"
#include "session_ops.h"
#include "station.h"

namespace fs = std::filesystem;
using kztest::Bytes;
using kztest::request;

namespace {

// Composes each seed as a byte string through a chainable builder, hands it to a writer that
// stores it under the target's directory, and repeats this for four groups of seeds. The bytes
// must mirror what the targets read: multi-byte values go low byte first, as Input takes them, and
// every operand has to be present, because one byte too few or too many shifts the meaning of all
// that follows. Helpers for chunks, requests and passes append to the builder they are given and
// return it, so calls nest in the order the bytes appear.
class Seed {
 public:
  // Keeps the low 8 bits of v, so 256 would be stored as 0; counts and lengths have to fit before
  // they get here.
  Seed &u8(int v) {
    b_.push_back(static_cast<uint8_t>(v));
    return *this;
  }
  Seed &u16(int v) { return u8(v & 0xFF).u8((v >> 8) & 0xFF); }
  // Goes through unsigned so that shifting a negative value is well defined: -5 becomes 0xFFFFFFFB
  // and is stored as FB FF FF FF.
  Seed &i32(int32_t v) {
    auto u = static_cast<uint32_t>(v);
    return u16(static_cast<int>(u & 0xFFFF)).u16(static_cast<int>(u >> 16));
  }
  Seed &raw(const Bytes &b) {
    b_.insert(b_.end(), b.begin(), b.end());
    return *this;
  }
  // A configuration number given exactly (Input::number, selector 2: 32 raw bits).
  Seed &number(int v) { return u8(2).i32(v); }
  // Session operation.
  Seed &op(kzfuzz::Op o) { return u8(static_cast<int>(o)); }
  // Refers to the builder's own storage. Called on a temporary, the reference lasts until the end
  // of the full expression, which is enough for passing it straight to Writer::write.
  const Bytes &bytes() const { return b_; }

 private:
  Bytes b_;
};

struct Req {
  uint8_t fc;
  Bytes data;
};

// One request of every function code, each with the data its length check wants.
const std::vector<Req> &every_request() {
  // 0x42 lies outside 0xA0 to 0xAD, so it also exercises the raw-code path of req(). The data
  // lengths matter beyond the frame itself: req() relies on them matching canonical_data_len.
  static const std::vector<Req> reqs = {{0xA0, {0x1A, 0x03, 0x05, 0x0E, 0x07, 0x09}},
                                        {0xA1, {}},
                                        {0xA2, {0}},
                                        {0xA3, {}},
                                        {0xA4, {}},
                                        {0xA5, {1}},
                                        {0xA6, {}},
                                        {0xA7, {}},
                                        {0xA8, {}},
                                        {0xA9, {}},
                                        {0xAA, {}},
                                        {0xAB, {1, 0xCC}},
                                        {0xAC, {1}},
                                        {0xAD, {1}},
                                        {0x42, {}}};
  return reqs;
}

class Writer {
 public:
  explicit Writer(fs::path root) : root_(std::move(root)) {}
  // Creates the target's directory on demand and truncates a file of the same name, so a rerun
  // replaces its earlier output. Files under names no longer written stay where they are.
  void write(const std::string &target, const std::string &name, const Bytes &b) {
    fs::create_directories(root_ / target);
    std::ofstream f(root_ / target / name, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char *>(b.data()), static_cast<std::streamsize>(b.size()));
    ++count_;
  }
  int count() const { return count_; }

 private:
  fs::path root_;
  int count_ = 0;
};

// Stream chunks: [length][bytes][pace]; longer byte runs go in several chunks.
Seed &chunk(Seed &s, const Bytes &b, int pace = 0) {
  // The length is a single byte, hence at most 255 bytes a chunk; 1132 bytes become four chunks of
  // 255 and one of 112, each with the same pace byte. The loop tests at its end, so an empty run
  // still yields one chunk of length 0.
  size_t at = 0;
  do {
    size_t n = std::min<size_t>(255, b.size() - at);
    s.u8(static_cast<int>(n))
        .raw(Bytes(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at + n)))
        .u8(pace);
    at += n;
  } while (at < b.size());
  return s;
}

char hex_digit(int v) { return "0123456789abcdef"[v & 15]; }

// The low digit relies on the mask in hex_digit: for 0xA2 the calls see 10 and 0xA2, giving
// "fc_a2".
std::string fc_name(uint8_t fc) { return std::string("fc_") + hex_digit(fc >> 4) + hex_digit(fc); }

void stream_seeds(Writer &w) {
  Bytes all;
  for (const Req &r : every_request()) {
    Bytes f = request(r.fc, 1, r.data);
    Seed s;
    w.write("stream", fc_name(r.fc), chunk(s, f).bytes());
    all.insert(all.end(), f.begin(), f.end());
  }
  Seed s;
  // Pace 3 asks for four passes with the wall clock standing still.
  w.write("stream", "all_at_once", chunk(s, all, 3).bytes());

  // Each byte is a chunk of its own with pace 0, so one pass runs after each and the frame has to
  // be put together from nine separate reads.
  Seed bytewise;
  for (uint8_t b : request(0xA2, 1, {3})) bytewise.u8(1).u8(b).u8(0);
  w.write("stream", "byte_by_byte", bytewise.bytes());

  // Three selections under different addresses, followed by an execute, a cancel, and an execute
  // for number 200 although 4 was selected. Pace 0x11 moves the clock on by one second and runs
  // two passes.
  Bytes yk;
  for (const Bytes &f :
       {request(0xAB, 1, {1, 0xCC}), request(0xAD, 1, {1}), request(0xAB, 2, {9, 0x33}),
        request(0xAC, 2, {9}), request(0xAB, 3, {4, 0x55}), request(0xAD, 3, {200})})
    yk.insert(yk.end(), f.begin(), f.end());
  Seed telecontrol;
  w.write("stream", "telecontrol", chunk(telecontrol, yk, 0x11).bytes());

  // After two stray bytes comes a frame whose checksum should be A8 00 but reads A8 01. The next
  // one has a correct sum (06 + A2 + 01 + 03 = AC) but carries two data bytes where this code's
  // request has one.
  Bytes noisy = kztest::hex("00 11 EB 90 04 00 A3 01 A8 01 EB 90 06 00 A2 01 03 00 AC 00");
  // Headers with length fields 0, 2 and, low byte first, 0x07D0 = 2000. The 1100 filler bytes that
  // follow exceed the 1024 bytes a recorded frame may have.
  Bytes junk = kztest::hex("EB 90 00 00 EB 90 02 00 EB 90 D0 07");
  noisy.insert(noisy.end(), junk.begin(), junk.end());
  noisy.insert(noisy.end(), 1100, 0x55);
  Seed bad;
  w.write("stream", "bad_frames", chunk(bad, noisy, 3).bytes());
}

Seed &req(Seed &s, uint8_t fc, uint8_t addr, const Bytes &data) {
  // Code selector below 224 picks 0xA0 + selector % 14; above, the raw code follows.
  if (fc >= 0xA0 && fc <= 0xAD) {
    // The last byte is the data selector. As 0 it makes op_request read exactly
    // canonical_data_len(fc) bytes, so data must have that length, or the decoder takes later
    // opcodes for data or data for opcodes.
    s.op(kzfuzz::Op::request).u8(fc - 0xA0).u8(addr).u8(0);
  } else {
    s.op(kzfuzz::Op::request).u8(224).u8(fc).u8(addr).u8(0);
  }
  return s.raw(data);
}

// n must be 1 to 8: op_passes adds one to the byte modulo 8, so 9 would run a single pass and 0
// would run eight.
Seed &passes(Seed &s, int n) { return s.op(kzfuzz::Op::passes).u8(n - 1); }

void session_seeds(Writer &w) {
  using kzfuzz::Op;
  Seed poll;
  poll.u8(0);
  // An even selector is twice the pick: 100 picks point 50, yx number 1000 + 50 + 5000 = 6050. The
  // SOE takes point 9 with state 1.
  poll.op(Op::change).u8(0).op(Op::change).u8(2 * 50).op(Op::soe).u8(2 * 9).u8(1);
  // The year is stored as an offset from 1990, so 36 means 2026; the milliseconds take two bytes.
  poll.u8(36).u8(3).u8(5).u8(14).u8(7).u8(9).u16(250);
  for (const Req &r : every_request()) passes(req(poll, r.fc, 1, r.data), 1);
  w.write("session", "every_poll", poll.bytes());

  // Select, execute and the device's answer: positive, then negative.
  for (int answer : {0, 1}) {
    Seed s;
    // Flag byte 3 announces both attributes, which must follow in this order: life cycle 60,
    // response time-out 10.
    s.u8(3).number(60).number(10);
    passes(req(s, 0xAB, 1, {1, 0xCC}), 1);
    passes(req(s, 0xAD, 1, {1}), 1);
    // Selector 0 decodes to result 0, selector 128 to result 1.
    s.op(Op::ack).u8(answer == 0 ? 0 : 128);
    passes(s, 2);
    w.write("session", answer == 0 ? "telecontrol_ok" : "telecontrol_failed", s.bytes());
  }

  Seed timeouts;
  // The limits are short so that one clock operation can pass them. The operand is reduced modulo
  // 64 and one is added: 5 moves the clock on by 6 seconds, beyond the limit of 5, and 30 by 31
  // seconds, beyond the limit of 30. A pass follows each move because time-outs are noticed only
  // in a pass.
  timeouts.u8(3).number(30).number(5);
  passes(req(timeouts, 0xAB, 1, {2, 0x33}), 1);
  passes(req(timeouts, 0xAD, 1, {2}), 1);
  passes(timeouts.op(Op::wall_clock).u8(1).u16(5), 1);  // response time-out
  passes(req(timeouts, 0xAB, 1, {2, 0x33}), 1);
  passes(timeouts.op(Op::wall_clock).u8(1).u16(30), 1);  // life cycle
  passes(timeouts.op(Op::wall_clock).u8(0).u16(10), 1);  // clock set back
  w.write("session", "telecontrol_timeouts", timeouts.bytes());

  Seed cancel;
  cancel.u8(0);
  passes(req(cancel, 0xAB, 1, {9, 0x33}), 1);
  passes(req(cancel, 0xAC, 1, {9}), 1);
  // The operands are sub-operation, command index, requester, type and state. The index is read
  // for every sub-operation, so it has to be there even though pushing a command does not use it.
  cancel.op(Op::command).u8(2).u8(0).u8(0).u8(7).u8(3);  // a foreign command of type 7
  cancel.op(Op::command).u8(1).u8(0).u8(0).u8(0);        // acknowledged for another requester
  cancel.op(Op::ack).u8(0);
  passes(cancel, 2);
  passes(req(cancel, 0xAD, 1, {9}), 1);  // execute with none in progress
  w.write("session", "telecontrol_cancel", cancel.bytes());

  Seed resets;
  resets.u8(0);
  resets.op(Op::bytes).u8(5).raw(Bytes{0xEB, 0x90, 0x05, 0x00, 0xA2});
  resets.op(Op::reset).u8(2);
  passes(resets, 1);
  // No pass runs between the request and the reset, so the frame is still unread when the reset
  // with reason 0 happens.
  req(resets, 0xA3, 1, {}).op(Op::reset).u8(0);
  passes(resets, 1).op(Op::reset).u8(1).op(Op::reset).u8(3).i32(7);
  // A request arrives while the channel is closed and two passes go by; it can be read only in the
  // pass after reopening.
  resets.op(Op::channel).u8(0);
  passes(req(resets, 0xA6, 1, {}), 2).op(Op::channel).u8(1);
  passes(resets, 1);
  w.write("session", "resets_and_closed_channel", resets.bytes());

  Seed host;
  host.u8(0);
  // The init flag byte comes after the four value bytes. The counter below gets -1, which
  // op_dd_value reads as 0xFFFFFFFF.
  host.op(Op::yc_value).u8(0).i32(0x7FC00000).u8(1);  // NaN
  host.op(Op::dd_value).u8(1).i32(-1).u8(1);
  host.op(Op::yx_value).u8(3).u8(3).op(Op::remove_value).u8(1).u8(4);
  host.op(Op::host_sec).i32(-5).op(Op::datetime);
  // In field order: year, month, day, spare, hour, minute, second, millisecond. op_datetime does
  // not reduce them, so month 13, hour -1 and second 99 reach the host as they are.
  for (int32_t v : {2300, 13, 40, 9, -1, 61, 99, 5000}) host.i32(v);
  // Operand 1 sets a capacity of two records, so the four changes that follow are more than the
  // queue holds.
  host.op(Op::capacity).u8(1);
  for (int i = 0; i < 4; ++i) host.op(Op::change).u8(2 * i);
  // The two halves form the 64-bit stamp -1, which lies within the clamp and is stored unchanged.
  host.op(Op::soe_stamp).u8(2).u8(0xFE).i32(-1).i32(-1);
  host.op(Op::map).u8(0).number(5002).number(40000);
  passes(req(host, 0xA2, 1, {0}), 1);
  passes(req(host, 0xA6, 1, {}), 1);
  passes(req(host, 0xA0, 1, Bytes(6, 0)), 1);
  w.write("session", "host_values", host.bytes());
}

struct CreatePoint {
  int appno, group, order;
};

// The array reference makes the compiler insist on exactly four point lists. Attributes are a
// vector of pairs, not a map, so repeated keys and their order survive. Each list is preceded by
// its 16-bit count, each key by a one-byte length; a point is three numbers of five bytes, 15 in
// all.
Seed create_seed(int chanNo, const std::vector<std::pair<std::string, int>> &attrs,
                 const std::vector<CreatePoint> (&families)[4]) {
  Seed s;
  s.number(chanNo).number(7).u16(static_cast<int>(attrs.size()));
  for (const auto &[key, value] : attrs) {
    s.u8(6).u8(static_cast<int>(key.size())).raw(Bytes(key.begin(), key.end())).number(value);
  }
  for (const auto &points : families) {
    s.u16(static_cast<int>(points.size()));
    for (const CreatePoint &p : points) s.number(p.appno).number(p.group).number(p.order);
  }
  return s.u8(0).u8(1).u8(1);
}

void create_seeds(Writer &w) {
  const std::vector<CreatePoint> none[4];
  w.write("create", "no_points", create_seed(0, {}, none).bytes());
  w.write("create", "negative_channel", create_seed(-1, {}, none).bytes());

  const std::vector<CreatePoint> small[4] = {{{1, 0, 0}, {2, 0, 1}, {3, 1, 0}},
                                             {{1, 0, 0}, {2, 0, 1}, {3, 0, 2}},
                                             {{10, 0, 1}},
                                             {{20, 1, 0}, {21, 1, 1}}};
  w.write(
      "create", "small",
      create_seed(3, {{"YkLifeCycle", 30}, {"YkRespTimeout", -5}, {"WaitSec", 9}}, small).bytes());

  // Cut to 16 bits, 65537 becomes 1, 70000 becomes 4464 and 65536 becomes 0. Point 8 appears
  // twice, and points 15 and 16 claim the same group and position. The attribute value 65596 below
  // would be cut to 60.
  const std::vector<CreatePoint> edges[4] = {
      {{40000, 0, 0}, {65537, 70000, 65536}, {5, -1, 0}, {6, -1, 3}, {7, 3, -2}, {17, -5, 0}},
      {{8, 0, 0}, {8, 0, 0}, {9, 194, 1}, {10, 256, 0}, {-1, 0, 0}},
      {{11, 1, 7}, {12, 2, 7}, {13, 0, 200}},
      {{14, 2, 19}, {15, 2, 0}, {16, 2, 0}}};
  w.write("create", "narrowing_and_duplicates",
          create_seed(5, {{"YkLifeCycle", 65596}, {"YkLifeCycle", 90}}, edges).bytes());

  std::vector<CreatePoint> many[4];
  // Deals the points round the four families, 20 each; i = 17 goes to family 1 with group 2 and
  // position 8.
  for (int i = 0; i < 80; ++i) many[i % 4].push_back({i, i / 8, i % 9});
  std::vector<std::pair<std::string, int>> attrs;
  // 260 entries are more than one byte can count, so the high byte of the attribute count is used
  // as well. The two keys alternate with a new value each time.
  for (int i = 0; i < 260; ++i) attrs.emplace_back(i % 2 ? "YkRespTimeout" : "YkLifeCycle", i);
  w.write("create", "many_attributes", create_seed(1, attrs, many).bytes());
}

// The decoder (decode_target.cpp): a mode byte, then text or bytes.
Bytes text_seed(uint8_t mode, const std::string &text) {
  // The braces make a vector holding the one byte mode; parentheses would make one of mode zero
  // bytes.
  Bytes b{mode};
  b.insert(b.end(), text.begin(), text.end());
  return b;
}

void decode_seeds(Writer &w) {
  Bytes requests, replies;
  for (const Req &r : every_request()) {
    Bytes f = request(r.fc, 1, r.data);
    requests.insert(requests.end(), f.begin(), f.end());
  }
  for (const char *hex : {"EB 90 05 00 A1 01 00 A7 00", "EB 90 07 00 AB 01 00 05 01 B9 00",
                          "EB 90 0B 00 A0 01 00 1A 03 05 0E 07 09 EC 00"}) {
    Bytes f = kztest::hex(hex);
    replies.insert(replies.end(), f.begin(), f.end());
  }
  // The checksum here is one too high (A9 instead of A8); two headers without a frame body follow,
  // with lengths 2000 and 2.
  Bytes noisy = kztest::hex("00 11 EB 90 04 00 A3 01 A9 00 EB 90 D0 07 EB 90 02 00");
  w.write("decode", "requests", Seed().u8(1).raw(requests).bytes());
  w.write("decode", "replies", Seed().u8(2 | 0x30).raw(replies).bytes());
  w.write("decode", "guessed", Seed().u8(3).raw(requests).raw(replies).raw(noisy).bytes());
  // Mixes lines with a time stamp and direction, bare hex, comma-separated hex with a CRLF ending,
  // a comment and a line without a frame. The same text is written under two mode bytes.
  const std::string log =
      "# a monitor log\n"
      "2026-03-05 14:07:09.250 chan=3 rx EB 90 05 00 A2 01 03 AB 00 | telemetry\n"
      "2026-03-05 14:07:09.251 chan=3 tx EB 90 05 00 A2 01 00 A8 00 |\n"
      "EB 90 04 00 A3 01 A8 00\n"
      "0xEB,0x90,0x04,0x00,0xA1,0x01,0xA6,0x00\r\n"
      "listening on 127.0.0.1:20480\n";
  w.write("decode", "monitor_log", text_seed(0, log));
  w.write("decode", "monitor_log_json", text_seed(4, log));
}

}  // namespace

// The groups write to separate directories and share only the writer's count, so their order does
// not matter.
int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <corpus directory>\n", argv[0]);
    return 2;
  }
  Writer w{fs::path(argv[1])};
  stream_seeds(w);
  session_seeds(w);
  create_seeds(w);
  decode_seeds(w);
  std::printf("%d seeds written\n", w.count());
  return 0;
}
