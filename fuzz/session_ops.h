// SPDX-License-Identifier: MIT
// The operations of the session target's input. After a header (one flag byte: bit 0
// a "YkLifeCycle" attribute follows, bit 1 a "YkRespTimeout" attribute, each as a
// configuration number), the input is a sequence of operations, each an opcode byte
// (taken modulo kOpCount) followed by its operands:
//
//   bytes         length, that many raw bytes for the channel
//   request       code selector (below 224: 0xA0 + selector % 14; else a raw code byte
//                 follows), address, data selector (below 192: the data the code's
//                 length check wants; else selector % 16 bytes), the data bytes
//   passes        count: 1 + count % 8 passes
//   yc_value      point, 4 bytes of float, init flag selector (% 3)
//   dd_value      point, 4 bytes of counter, init flag selector (% 3)
//   yx_value      point, bits: 0 state, 1 readable
//   remove_value  family selector (% 3: yc, yx, dd), point
//   change        selector (odd: a raw 32-bit yx number follows; even: point)
//   soe           selector as for change, state, year - 1990, month, day, hour, minute,
//                 second, millisecond (16 bits)
//   soe_stamp     selector as for change, state byte, 64-bit host stamp (clamped)
//   ack           result selector (below 128: 0; below 192: 1; else 32 bits follow)
//   command       sub-operation (% 5: state, acknowledgement, foreign command, removal,
//                 acknowledgement without answer), command index, operand bytes
//   host_sec      32 bits
//   datetime      eight 32-bit fields
//   wall_clock    selector (% 4: back 1..64 s, on 1..64 s, on 1..4096 s, set to a raw
//                 clamped value), operand
//   channel       bit 0: open
//   reset         selector (% 4 below 3: that reason; 3: a raw 32-bit reason follows)
//   capacity      1 + byte % 16 records per queue from now on
//   map           selector (% 2: yx number to appno, appno to telecontrol number),
//                 two configuration numbers
#ifndef KZ_FUZZ_SESSION_OPS_H
#define KZ_FUZZ_SESSION_OPS_H

#include <cstdint>

namespace kzfuzz {

enum class Op : uint8_t {
  bytes,
  request,
  passes,
  yc_value,
  dd_value,
  yx_value,
  remove_value,
  change,
  soe,
  soe_stamp,
  ack,
  command,
  host_sec,
  datetime,
  wall_clock,
  channel,
  reset,
  capacity,
  map,
};
constexpr uint8_t kOpCount = static_cast<uint8_t>(Op::map) + 1;

}  // namespace kzfuzz

#endif  // KZ_FUZZ_SESSION_OPS_H
