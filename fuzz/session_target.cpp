// SPDX-License-Identifier: MIT
// The whole session: the input drives the master's side (bytes and well-formed
// requests) and the host's side (values, change and SOE records, command states and
// acknowledgements, host seconds, date and time, the wall clock, the channel's open
// state, resets of every reason, queue capacity, number maps) of one instance with the
// rich point configuration. The operations and their operands: session_ops.h.
#include <algorithm>
#include <cstring>

#include <zel/zelmdi.h>

#include "harness.h"
#include "input.h"
#include "session_ops.h"
#include "wall_clock.h"

namespace {

using kzfuzz::Input;
using kzfuzz::RichPoints;
using kzfuzz::Run;
using kztest::Station;

// Decodes a header and then one operation after another, each a small function that takes its
// operands from the input and acts on the station, the driver or the wall clock. Operands are read
// in separate statements where there are several, because C++ leaves the evaluation order of call
// arguments open and a saved input must always decode alike. Most operands are reduced to a range,
// while some selectors let raw values through. Whatever an operation leaves behind takes effect in
// the driver during later passes.
constexpr int64_t kClampMs = int64_t{1} << 50;  // keeps the stand-in's stamp arithmetic defined

uint8_t initflag(Input &in) { return static_cast<uint8_t>(in.u8() % 3); }

// Selector 100 picks point 50, yx number 6050. An odd selector takes a raw number, which need not
// belong to a configured point.
int yx_no(Input &in) {
  uint8_t sel = in.u8();
  return (sel & 1) != 0 ? in.i32() : RichPoints::yx_no(static_cast<uint8_t>(sel >> 1));
}

void op_bytes(Run &run, Input &in) { run.st.feed(in.bytes(in.u8())); }

void op_request(Run &run, Input &in) {
  uint8_t sel = in.u8();
  uint8_t fc = sel < 224 ? static_cast<uint8_t>(0xA0 + sel % 14) : in.u8();
  uint8_t addr = in.u8();
  uint8_t mode = in.u8();
  // Mode 200 gives 200 % 16 = 8 data bytes whatever the code wants, so requests of the wrong
  // length occur too.
  size_t n = mode < 192 ? static_cast<size_t>(kzfuzz::canonical_data_len(fc)) : mode % 16u;
  run.st.feed(kztest::request(fc, addr, in.bytes(n)));
}

void op_passes(Run &run, Input &in) { run.pass(1 + in.u8() % 8); }

void op_yc_value(Run &run, Input &in) {
  int appno = RichPoints::yc_appno(in.u8());
  float v = in.f32();
  run.st.host.set_yc(Station::kTask, appno, v, initflag(in));
}

void op_dd_value(Run &run, Input &in) {
  int appno = RichPoints::dd_appno(in.u8());
  uint32_t v = in.u32();
  run.st.host.set_dd(Station::kTask, appno, v, initflag(in));
}

void op_yx_value(Run &run, Input &in) {
  int appno = RichPoints::yx_appno(in.u8());
  uint8_t bits = in.u8();
  run.st.host.set_yx(Station::kTask, appno, (bits & 1) != 0, (bits & 2) != 0);
}

void op_remove_value(Run &run, Input &in) {
  // Both bytes are read before the family is looked at, so the operation has the same size for all
  // three.
  uint8_t f = in.u8() % 3;
  uint8_t pick = in.u8();
  if (f == 0)
    run.st.host.remove_value(Station::kTask, standin::Family::yc, RichPoints::yc_appno(pick));
  if (f == 1)
    run.st.host.remove_value(Station::kTask, standin::Family::yx, RichPoints::yx_appno(pick));
  if (f == 2)
    run.st.host.remove_value(Station::kTask, standin::Family::dd, RichPoints::dd_appno(pick));
}

void op_change(Run &run, Input &in) { run.st.host.push_change(Station::kDevNo, yx_no(in)); }

void op_soe(Run &run, Input &in) {
  int no = yx_no(in);
  bool state = (in.u8() & 1) != 0;
  zel_datetime_t when{};
  when.iYear = 1990 + in.u8();
  // The ranges reach just past a real date and time: month 0 to 13, day 0 to 32, hour 0 to 24,
  // minute 0 to 60, second 0 to 61, millisecond 0 to 1099.
  when.iMonth = in.u8() % 14;
  when.iDay = in.u8() % 33;
  when.iHour = in.u8() % 25;
  when.iMinute = in.u8() % 61;
  when.iSecond = in.u8() % 62;
  when.iMillisecond = in.u16() % 1100;
  run.st.host.push_soe(Station::kDevNo, no, state, when);
}

// A record with any state byte and any stamp, queued as the host would keep it.
void op_soe_stamp(Run &run, Input &in) {
  zel_soe_t rec{};
  rec.iYxNo = yx_no(in);
  rec.byState = in.u8();
  // Stamps beyond 2^50 ms either way are pulled to the limit; the bytes are copied because the
  // record holds the stamp as raw storage.
  int64_t ms = std::clamp(in.i64(), -kClampMs, kClampMs);
  std::memcpy(rec.stamp, &ms, sizeof ms);
  // The device has to exist before the next line, which dereferences the lookup at once.
  run.st.host.add_device(Station::kDevNo);
  auto &q = run.st.host.device(Station::kDevNo)->soe;
  q.records.push_back(rec);
  // Drops the oldest records until the capacity holds. first_seq rises with each, so it keeps
  // naming the record now in front: with capacity 2 and records 0, 1 and 2, record 0 goes and
  // first_seq becomes 1.
  while (q.records.size() > run.st.host.queue_capacity()) {
    q.records.pop_front();
    ++q.first_seq;
  }
}

int32_t result(Input &in) {
  uint8_t sel = in.u8();
  return sel < 128 ? 0 : sel < 192 ? 1 : in.i32();
}

void op_ack(Run &run, Input &in) {
  // Read before the null check, so the operand is consumed even when no acknowledgement is given.
  int32_t r = result(in);
  if (run.st.chan() != nullptr) run.st.host.acknowledge(Station::kDevNo, run.st.chan(), r);
}

void op_command(Run &run, Input &in) {
  // Static, so the address stays valid and the same after this function returns and can go on
  // identifying the foreign requester.
  static int foreign_requester;  // an address that is no driver instance
  uint8_t sub = in.u8() % 5;
  // Fetched anew each time, since an earlier operation or pass may have removed commands.
  std::vector<standin::Command *> cmds = run.st.host.commands(Station::kDevNo);
  uint8_t pick = in.u8();
  standin::Command *cmd = cmds.empty() ? nullptr : cmds[pick % cmds.size()];
  void *requester = (in.u8() & 1) != 0 ? static_cast<void *>(run.st.chan()) : &foreign_requester;
  switch (sub) {
    case 0:
      run.st.host.set_state(cmd, in.u8() % 5);
      break;
    case 1:
      run.st.host.set_ack(cmd, requester, result(in));
      break;
    case 2: {
      zel_cmd_t rec{};
      rec.byCmdType = in.u8();
      run.st.host.push_command(Station::kDevNo, rec, requester, in.u8() % 5);
      break;
    }
    case 3:
      if (cmd != nullptr) run.st.host.remove_command(cmd);
      break;
    default:  // an acknowledgement on a command the device has not answered
      run.st.host.set_ack(cmd, requester, result(in));
      // Set last, so the command ends up as sent although an acknowledgement is recorded on it.
      run.st.host.set_state(cmd, ZEL_CMD_STATE_SENT);
      break;
  }
}

void op_host_sec(Run &run, Input &in) { run.st.host.set_sec(in.i32()); }

void op_datetime(Run &run, Input &in) {
  zel_datetime_t dt;
  // The array order is the input order. Together the pointers cover the fields of dt, which starts
  // uninitialised.
  int32_t *fields[] = {&dt.iYear, &dt.iMonth,  &dt.iDay,    &dt.iSpare,
                       &dt.iHour, &dt.iMinute, &dt.iSecond, &dt.iMillisecond};
  for (int32_t *f : fields) *f = in.i32();
  run.st.host.set_datetime(dt);
}

void op_wall_clock(Run &, Input &in) {
  uint8_t sel = in.u8() % 4;
  // Read for every selector, so the operand is always two bytes.
  uint16_t v = in.u16();
  if (sel == 0) kztest::advance_wall_clock(-(1 + v % 64));
  if (sel == 1) kztest::advance_wall_clock(1 + v % 64);
  if (sel == 2) kztest::advance_wall_clock(1 + v % 4096);
  // Taken as signed days around the start time: 65535 is one day earlier. The long long factor
  // matters, as 32767 days in seconds do not fit 32 bits.
  if (sel == 3) kztest::set_wall_clock(kzfuzz::kWallStart + static_cast<int16_t>(v) * 86400LL);
}

void op_channel(Run &run, Input &in) { run.st.host.set_open(Station::kChanNo, (in.u8() & 1) != 0); }

void op_reset(Run &run, Input &in) {
  uint8_t sel = in.u8() % 4;
  run.reset(sel < 3 ? sel : in.i32());
}

void op_capacity(Run &run, Input &in) { run.st.host.set_queue_capacity(1 + in.u8() % 16); }

void op_map(Run &run, Input &in) {
  uint8_t sel = in.u8() % 2;
  // Input::number can repeat the number before it, so a and b can be equal, or a can repeat a
  // header attribute.
  int a = in.number();
  int b = in.number();
  if (sel == 0) run.st.host.map_yx_no(Station::kTask, a, b);
  if (sel == 1) run.st.host.map_yk_no(Station::kTask, a, b);
}

using OpFn = void (*)(Run &, Input &);

// In the order of kzfuzz::Op.
constexpr OpFn kOps[] = {op_bytes,    op_request,      op_passes,   op_yc_value, op_dd_value,
                         op_yx_value, op_remove_value, op_change,   op_soe,      op_soe_stamp,
                         op_ack,      op_command,      op_host_sec, op_datetime, op_wall_clock,
                         op_channel,  op_reset,        op_capacity, op_map};
// Catches an opcode added without its function, but not two swapped entries, since all have the
// same type.
static_assert(sizeof kOps / sizeof kOps[0] == kzfuzz::kOpCount);

}  // namespace

// Attributes and points are set before create(), because the driver reads its configuration only
// there. Each turn of the loop consumes at least the opcode, so it ends with the input. The
// destructor of run then frees the instance and checks the heap.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  Input in(data, size);
  Run run;
  uint8_t flags = in.u8();
  if ((flags & 1) != 0) run.st.attr("YkLifeCycle", in.number());
  if ((flags & 2) != 0) run.st.attr("YkRespTimeout", in.number());
  kzfuzz::configure_rich(run.st);
  if (!run.create()) kzfuzz::fail("the rich configuration did not create");
  while (!in.empty()) kOps[in.u8() % kzfuzz::kOpCount](run, in);
  // The input may have closed the channel; reopening it lets the last passes read and answer what
  // is still waiting.
  run.st.host.set_open(Station::kChanNo, true);
  run.pass(4);
  return 0;
}
