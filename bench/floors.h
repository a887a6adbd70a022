// SPDX-License-Identifier: MIT
// Floors: what a pass must cost on a host whatever the driver does. A floor makes the
// host calls the driver's pass makes for the same request, in the same order and with
// the same arguments, and writes a frame of the same size with its checksum; nothing
// else. A cycle's cost divided by its floor's is the driver's overhead as a factor.
#ifndef KZ_BENCH_FLOORS_H
#define KZ_BENCH_FLOORS_H

#include <cstdint>
#include <vector>

#include "stage.h"

namespace kzbench {

// The frame a floor writes: sync bytes, length, function code, address, SOE flag, data,
// checksum.
struct FrameOut {
  uint8_t b[256];
  int n = 0;
  void start(uint8_t fc, uint8_t addr, uint8_t soe);
  void u8(uint32_t v) { b[n++] = static_cast<uint8_t>(v); }
  void u32le(uint32_t v);
  void zeros(int count);
  int seal();  // length field and checksum; returns the frame size
};

// The calls of a pass that finds no request: channel state, read, SOE indication,
// command queue.
void floor_idle(Channel &c);

// The calls of a pass that reads a request and answers it: `reply` makes the reply's
// own calls and writes its data into the frame. Optionally the telecontrol calls of the
// receive half (`receive`) and of the supervision (`supervise`, in place of a reply)
// run in their places.
struct FloorReply {
  const char *requestDesc;
  const char *replyDesc;
  uint8_t fc;
  void (*receive)(Channel &c, void *ctx);
  void (*supervise)(Channel &c, void *ctx, FrameOut &f);
  void (*reply)(Channel &c, void *ctx, FrameOut &f);
};
void floor_pass(Channel &c, const FloorReply &r, void *ctx);

// Reply bodies, given the application numbers they read, in the order the driver
// reads them.
// A teleindication group's points at positions 0..7 lie at [8 * k, 8 * k + 8).
struct YcGroupCtx {
  std::vector<int> ycAppnos;  // positions 0..31 of the group
  std::vector<int> changedGroupNos;
  std::vector<int> yxAppnos;  // per changed group, its eight points
  int chgCursor = 0;
};
void floor_yc_reply(Channel &c, void *ctx, FrameOut &f);

struct AllYxCtx {
  int groups = 0;             // groups 0 .. groups - 1 are configured
  std::vector<int> yxAppnos;  // per configured group, its eight points
};
void floor_allyx_reply(Channel &c, void *ctx, FrameOut &f);

struct DdCtx {
  std::vector<int> appnos;  // positions 0..15
};
void floor_dd_reply(Channel &c, void *ctx, FrameOut &f);

struct SoeCtx {
  int events = 0;
  int soeCursor = 0;
};
void floor_soe_reply(Channel &c, void *ctx, FrameOut &f);

void floor_sync_reply(Channel &c, void *ctx, FrameOut &f);
void floor_null_reply(Channel &c, void *ctx, FrameOut &f);

// Select of telecontrol point `appno` (number ykNo) and its positive confirmation.
struct SelectCtx {
  int appno = 0;
  uint8_t ykNo = 0;
  uint8_t action = 0;
  void *requester = nullptr;  // the driver instance, so that its command is replaced
};
void floor_select_receive(Channel &c, void *ctx);
void floor_select_supervise(Channel &c, void *ctx, FrameOut &f);

}  // namespace kzbench

#endif  // KZ_BENCH_FLOORS_H
