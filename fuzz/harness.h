// SPDX-License-Identifier: MIT
// One fuzz run: a test station with a driver instance, whose every scheduling pass is
// followed by the checks that hold whatever the master and the host do:
// - every frame sent is well-formed: EB 90, length field = size - 4 (so its high byte
//   is 0), the additive checksum over the length field through the data, at most 255
//   bytes and at least the 9 bytes of the shortest reply;
// - the monitor holds every sent frame as sent, and every received frame it records is
//   a complete, checksum-correct frame of at most 1024 bytes;
// - the driver never speaks first: no more frames sent than frames received, at most a
//   confirmation and a reply per pass;
// - every log line of the driver starts with the task name and the channel number;
// - after creation the driver allocates nothing, and freeing gives back every block.
// A broken check aborts with a message, which the fuzzer reports as a crash.
#ifndef KZ_FUZZ_HARNESS_H
#define KZ_FUZZ_HARNESS_H

#include <cstdint>
#include <string>

#include "station.h"

namespace kzfuzz {

[[noreturn]] void fail(const std::string &what);

// Wall-clock seconds at the start of every run.
constexpr int64_t kWallStart = 1772719629;  // 2026-03-05 14:07:09 UTC

class Run {
 public:
  Run();
  ~Run();
  Run(const Run &) = delete;
  Run &operator=(const Run &) = delete;

  kztest::Station st;

  // zel_protocol_create with the heap watch on; false when it returned null.
  bool create();
  // The channel number of the channel record at creation (the stand-in rewrites the
  // record's number with the one it files the channel under).
  int chan_no() const { return chan_no_; }
  // Scheduling passes, each followed by the checks.
  void pass(int n = 1);
  void reset(int reason);
  // Frees the instance and checks the heap. Called by the destructor if not before.
  void finish();

 private:
  void check_pass();
  int chan_no_ = kztest::Station::kChanNo;
  uint64_t creation_blocks_ = 0;
  uint64_t received_ = 0;
  uint64_t sent_ = 0;
  bool created_ = false;
  bool finished_ = false;
};

// A point configuration that reaches every branch of the reply builders: full groups,
// groups with gaps, repeated, negative and too large positions, points of no group,
// group numbers beyond the reply ranges, values of every kind and points without one,
// mapped and unmapped yx numbers, telecontrol numbers shared by several groups.
void configure_rich(kztest::Station &st);

// Numbers for picking points of the rich configuration from the input.
struct RichPoints {
  static constexpr int kYcAppnos = 160;  // yc appnos are 100 .. 100 + kYcAppnos - 1
  static constexpr int kYxAppnos = 96;   // yx appnos are 1000 .., yx numbers appno + 5000
  static constexpr int kDdAppnos = 60;   // dd appnos are 3000 ..
  static constexpr int kYkNumbers = 12;  // telecontrol numbers 0 .. 11 (and 200)
  static int yc_appno(uint8_t pick) { return 100 + pick % kYcAppnos; }
  static int yx_appno(uint8_t pick) { return 1000 + pick % kYxAppnos; }
  static int yx_no(uint8_t pick) { return yx_appno(pick) + 5000; }
  static int dd_appno(uint8_t pick) { return 3000 + pick % kDdAppnos; }
};

// Data bytes that make a request of this function code pass its length check.
int canonical_data_len(uint8_t fc);

}  // namespace kzfuzz

#endif  // KZ_FUZZ_HARNESS_H
