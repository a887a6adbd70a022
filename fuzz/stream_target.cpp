// SPDX-License-Identifier: MIT
// The byte stream: arbitrary bytes, in arbitrary chunks, into the receive path of an
// instance with the rich point configuration and a few changes and SOE waiting.
//
// Input: chunks of [length] [length bytes] [pace], until the input ends. The bytes reach
// the channel, then 1 to 4 passes run (pace bits 0-1) after the wall clock moved on by
// 0 to 15 seconds (pace bits 4-7). A few more passes end the run.
#include "harness.h"
#include "input.h"
#include "wall_clock.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  kzfuzz::Input in(data, size);
  kzfuzz::Run run;
  kzfuzz::configure_rich(run.st);
  const zel_datetime_t when{2026, 3, 5, 4, 14, 7, 9, 250};
  for (uint8_t pick : {uint8_t{0}, uint8_t{9}, uint8_t{50}, uint8_t{51}, uint8_t{90}}) {
    run.st.host.push_change(kztest::Station::kDevNo, kzfuzz::RichPoints::yx_no(pick));
    run.st.host.push_soe(kztest::Station::kDevNo, kzfuzz::RichPoints::yx_no(pick), pick & 1, when);
  }
  if (!run.create()) kzfuzz::fail("the rich configuration did not create");
  while (!in.empty()) {
    uint8_t len = in.u8();
    run.st.feed(in.bytes(len));
    uint8_t pace = in.u8();
    kztest::advance_wall_clock(pace >> 4);
    run.pass(1 + (pace & 3));
  }
  run.pass(8);
  return 0;
}
