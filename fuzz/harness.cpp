// SPDX-License-Identifier: MIT
#include "harness.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "driver_heap.h"
#include "wall_clock.h"

namespace kzfuzz {

using kztest::Bytes;
using kztest::Station;

// Ends the process through abort, so the checks that call it can index and go on without a guard
// for the failed case.
void fail(const std::string &what) {
  std::fprintf(stderr, "kz fuzz check failed: %s\n", what.c_str());
  std::fflush(stderr);
  std::abort();
}

namespace {

// The sum wraps modulo 65536. The caller must keep from + n within the frame, as nothing here
// checks it.
uint16_t sum16(const Bytes &f, size_t from, size_t n) {
  uint16_t s = 0;
  for (size_t i = from; i < from + n; ++i) s = static_cast<uint16_t>(s + f[i]);
  return s;
}

// Sync, length field = size - 4, checksum over the length field through the data.
bool envelope_ok(const Bytes &f) {
  // The size test comes first because the sync and length bytes are read right after it.
  if (f.size() < 8 || f[0] != 0xEB || f[1] != 0x90) return false;
  size_t len = f[2] | (f[3] << 8);
  // This equality also bounds the reads below. With a length field of 5 the frame has 9 bytes: the
  // sum covers bytes 2 to 6 and the checksum sits in bytes 7 and 8, low byte first.
  if (len + 4 != f.size()) return false;
  uint16_t cs = sum16(f, 2, len);
  return f[len + 2] == (cs & 0xFF) && f[len + 3] == (cs >> 8);
}

void check_sent_frame(const Bytes &f) {
  if (f.size() > 255 || f.size() < 9 || !envelope_ok(f))
    fail("sent frame is not well-formed (" + std::to_string(f.size()) +
         " bytes): " + kztest::to_hex(f));
}

// What the receive step records is the frame it accepted: complete, checksum-correct,
// with a length field of at least 4, within the receive buffer.
void check_received_frame(const Bytes &f) {
  if (f.size() > 1024 || !envelope_ok(f) || (f[2] | (f[3] << 8)) < 4)
    fail("monitor rx record is not a received frame: " + kztest::to_hex(f));
}

}  // namespace

Run::Run() {
  kztest::set_wall_clock(kWallStart);
  reset_driver_heap();
}

// The closing checks thus also run when a target returns early; finish() does nothing the second
// time.
Run::~Run() { finish(); }

bool Run::create() {
  // Taken now because configuration may have changed the number since construction; check_pass()
  // builds the expected log prefix from it.
  chan_no_ = st.chan_rec->chanNo;
  // Counts again from zero, so that nothing counted during configuration enters the creation
  // total.
  reset_driver_heap();
  created_ = st.create();
  DriverHeap heap = driver_heap();
  // The baseline for finish(): the total must still be the same at the end of the run.
  creation_blocks_ = heap.allocations;
  // The handle and the instance at least: a watch that sees nothing proves nothing.
  if (created_ && heap.allocations < 2) fail("the heap watch does not see the driver");
  if (!created_ && heap.live() != 0) fail("failed creation left driver blocks allocated");
  check_pass();
  return created_;
}

void Run::pass(int n) {
  if (!created_) return;
  for (int i = 0; i < n; ++i) {
    zel_protocol_loop(st.h);
    check_pass();
  }
}

void Run::reset(int reason) {
  if (!created_) return;
  zel_protocol_reset(st.h, reason);
  check_pass();
}

// Takes everything the host collected since the last call and checks it. Frames sent are paired
// with the monitor's tx records in order, while rx records count as requests received. Both totals
// run over the whole run, so a pass may send two frames only if enough were received before.
void Run::check_pass() {
  std::vector<Bytes> sent = st.host.take_sent(Station::kChanNo);
  for (const Bytes &f : sent) check_sent_frame(f);
  size_t tx = 0;
  for (const standin::MonitorRecord &r : st.host.take_monitor()) {
    if (r.dir == standin::Direction::rx) {
      check_received_frame(r.frame);
      ++received_;
    } else if (tx >= sent.size() || r.frame != sent[tx++]) {
      fail("monitor tx record differs from the frame sent: " + kztest::to_hex(r.frame));
    }
  }
  // Catches the opposite case to the one in the loop: frames left over after the last tx record.
  if (tx != sent.size()) fail("a sent frame is missing on the monitor");
  if (sent.size() > 2) fail("more than a confirmation and a reply in one pass");
  sent_ += sent.size();
  if (sent_ > received_) fail("the driver spoke first: more frames sent than received");

  const std::string prefix =
      std::string(Station::kTaskName) + ",chanNo=" + std::to_string(chan_no_) + ",";
  for (const standin::LogLine &l : st.host.take_logs()) {
    // rfind with position 0 tests only for a prefix.
    if (l.raw.rfind("standin:", 0) == 0) continue;  // the host's own lines
    if (l.raw.rfind(prefix, 0) != 0) fail("log line without task and channel: " + l.text);
  }
}

void Run::finish() {
  // The flag is set before any check, so an explicit call followed by the destructor frees the
  // station once.
  if (finished_) return;
  finished_ = true;
  if (!created_) return;
  check_pass();
  // Compares allocations rather than live blocks, so a block allocated and released again during a
  // pass is caught too. It must come before the free, and the balance check after it.
  if (driver_heap().allocations != creation_blocks_) fail("the driver allocated after creation");
  st.free();
  if (driver_heap().live() != 0)
    fail("freeing left " + std::to_string(driver_heap().live()) + " driver blocks allocated");
}

int canonical_data_len(uint8_t fc) {
  switch (fc) {
    case 0xA0:
      return 6;  // date and time, ignored
    case 0xA2:
    case 0xA5:
    case 0xAC:
    case 0xAD:
      return 1;  // group or telecontrol number
    case 0xAB:
      return 2;  // telecontrol number and action
    default:
      return 0;
  }
}

namespace {

struct GroupSpec {
  int group;
  std::vector<int> orders;
};

// Adds one point per order, numbering the application numbers on from `appno`.
void add_groups(Station &st, standin::Family f, int appno, const std::vector<GroupSpec> &groups) {
  // The number runs on across groups: from 100, a first group of 32 takes 100 to 131 and the next
  // starts at 132. Inserting a group shifts all later numbers, and with them which points get no
  // value.
  for (const GroupSpec &g : groups) {
    for (int order : g.orders) st.host.add_point(Station::kTask, f, appno++, g.group, order);
  }
}

std::vector<int> run_of(int n) {
  std::vector<int> v(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) v[static_cast<size_t>(i)] = i;
  return v;
}

void configure_yc(Station &st) {
  add_groups(st, standin::Family::yc, 100,
             {{0, run_of(32)},
              {1, run_of(32)},
              {2, run_of(32)},
              {3, {0, 2, 5, 31, 32, 40, -1, 1, 1}},
              {-1, {0, 1}},
              {255, {0, 1, 2, 3}},
              {300, {0, 1}},
              {70000, {0}},  // narrows to group 4464
              {7, run_of(40)}});
  st.yc(40000, 0, 5);  // narrows to a negative number: no entry
  const float special[] = {std::numeric_limits<float>::quiet_NaN(),
                           std::numeric_limits<float>::infinity(),
                           -std::numeric_limits<float>::infinity(),
                           1e20f,
                           -1e20f,
                           -1.2f,
                           4095.0f};
  for (int a = 100; a < 100 + RichPoints::kYcAppnos; ++a) {
    if (a % 13 == 0) continue;  // no value
    // Number 100 gives 3700 - 2000 + 0.5 = 1700.5; the modulo keeps results between -1999.5 and
    // 6999.5.
    float v = static_cast<float>((a * 37) % 9000 - 2000) + 0.5f;
    if (a - 101 >= 0 && a - 101 < 7) v = special[a - 101];
    st.host.set_yc(Station::kTask, a, v, a % 11 == 0 ? 0 : 1);
  }
}

void configure_yx(Station &st) {
  std::vector<GroupSpec> groups;
  for (int g = 0; g < 6; ++g) groups.push_back({g, run_of(8)});
  groups.insert(groups.end(), {{6, {0, 2, 3}},
                               {7, {5, 6, 7}},
                               {8, {0, 0, 1}},
                               {9, run_of(10)},
                               {10, {-1, 0, 1}},
                               {193, {0, 1, 2, 3}},
                               {194, {0, 1}},
                               {-1, {0, 1}},
                               {250, {0}},
                               {256, {0, 1}},
                               {11, run_of(8)},
                               {12, {3, 9}}});
  add_groups(st, standin::Family::yx, 1000, groups);
  for (int a = 1000; a < 1000 + RichPoints::kYxAppnos; ++a) {
    // The offset keeps the two numbers of a point different, so using one for the other shows.
    st.host.map_yx_no(Station::kTask, a + 5000, a);
    if (a % 17 == 0) continue;  // no value
    st.host.set_yx(Station::kTask, a, a % 3 == 0, a % 7 != 0);
  }
}

void configure_yk_dd(Station &st) {
  add_groups(st, standin::Family::yk, 2000,
             {{0, run_of(10)}, {1, {7}}, {2, {7}}, {0, {200}}, {-1, {11}}, {3, {10}}});
  // The bound matches the 15 points added above, 2000 to 2014, which map to 1 to 15; change both
  // together.
  for (int a = 2000; a < 2015; ++a) st.host.map_yk_no(Station::kTask, a, a - 2000 + 1);

  add_groups(
      st, standin::Family::dd, 3000,
      {{0, run_of(16)}, {1, run_of(16)}, {2, run_of(20)}, {3, {3, 9}}, {4, {0, 0}}, {-1, {0}}});
  for (int a = 3000; a < 3000 + RichPoints::kDdAppnos; ++a) {
    // 3000 is exempt from the gap because it carries the largest 32-bit value.
    if (a % 10 == 0 && a != 3000) continue;  // no value
    // The unsigned product wraps, which spreads the values over the 32-bit range.
    uint32_t v = a == 3000 ? 0xFFFFFFFFu : static_cast<uint32_t>(a) * 2654435761u;
    st.host.set_dd(Station::kTask, a, v, a % 9 == 0 ? 0 : 1);
  }
}

}  // namespace

void configure_rich(Station &st) {
  configure_yc(st);
  configure_yx(st);
  configure_yk_dd(st);
  // Negative application numbers, placed on group 0, order 3, where each family already has a
  // regular point.
  for (int p : {-5, -1}) {
    st.yx(p, 0, 3);
    st.yk(p, 0, 3);
  }
}

}  // namespace kzfuzz
