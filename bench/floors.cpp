// SPDX-License-Identifier: MIT
// The host calls of each pass, in the order the driver makes them (see the receive and
// transmit passes, the reply builders and the telecontrol handling).
#include "floors.h"

#include <cmath>
#include <cstring>
#include <ctime>

#include <zel/zelmdi.h>
#include <zel/zelsys.h>

#include "app/texts_gbk.h"
#include "instance/kz_s_chan.h"
#include "shell/texts_gbk.h"
#include "yk/texts_gbk.h"

namespace kzbench {

// Writing starts at byte 4 because bytes 2 and 3 belong to the length, which seal() fills in.
// Afterwards n is 7 and the SOE flag stands in b[6]. The buffer is not cleared, so each byte below
// n has to be written explicitly.
void FrameOut::start(uint8_t fc, uint8_t addr, uint8_t soe) {
  b[0] = 0xEB;
  b[1] = 0x90;
  n = 4;
  u8(fc);
  u8(addr);
  u8(soe);
}

// Low byte first: 0x01020304 goes out as 04 03 02 01, since u8() keeps only the low eight bits of
// each shift.
void FrameOut::u32le(uint32_t v) {
  for (int i = 0; i < 4; ++i) u8(v >> (8 * i));
}

// The count must not be negative, as it is converted to size_t, and n + count must stay within the
// 256 bytes of b.
void FrameOut::zeros(int count) {
  std::memset(b + n, 0, static_cast<size_t>(count));
  n += count;
}

// The length covers everything from its own field to the end of the data, without sync bytes and
// checksum. With no data n is 7, so the length is 5 and the finished frame has 9 bytes. The length
// must be stored before summing because the sum includes it. The sum wraps at 16 bits and is
// appended low byte first.
int FrameOut::seal() {
  int len = n - 2;
  b[2] = static_cast<uint8_t>(len & 0xFF);
  b[3] = static_cast<uint8_t>(len >> 8);
  uint16_t sum = 0;
  for (int i = 2; i < n; ++i) sum = static_cast<uint16_t>(sum + b[i]);
  u8(sum & 0xFFu);
  u8(sum >> 8);
  return n;
}

namespace {

// The acknowledgement scan of the supervision, on a queue without answered commands.
void scan_commands(Channel &c) {
  if (zel_cmd_has(c.devNo) == 0) return;
  for (void *cmd = zel_cmd_first(c.devNo); cmd != nullptr; cmd = zel_cmd_next(c.devNo, cmd)) {
    if (zel_cmd_get_state(cmd) == ZEL_CMD_STATE_ANSWERED) zel_cmd_get_ack(cmd, c.h->pChan);
  }
}

// The time is thrown away; the call is made for its cost alone.
void supervision_prologue(Channel &c) {
  static_cast<void>(time(nullptr));
  scan_commands(c);
}

// Telecontrol lines take the task name, chanNo, devNo, the telecontrol number and a
// limit that these texts do not print; the driver passes them all through a pointer to
// the host's log function, and so does the floor.
void yk_log(const Channel &c, const char *text, uint8_t ykNo) {
  void (*log)(const char *, ...) = zel_log_info;
  log(text, c.taskRec->szName, c.chanNo, c.devNo, static_cast<int>(ykNo), 0);
}

}  // namespace

void floor_idle(Channel &c) {
  uint8_t rx[KZ_S_RX_BUF_SIZE];
  zel_channel_isopen(c.chanRec);
  zel_protocol_getbuf(c.h, rx, KZ_S_RX_BUF_SIZE);
  zel_yx_soe_has2(c.devNo, 0);
  supervision_prologue(c);
}

// Either supervise or reply must be set, since reply is called whenever supervise is null. The
// body runs between start() and seal(), so that length and checksum cover what it wrote.
void floor_pass(Channel &c, const FloorReply &r, void *ctx) {
  uint8_t rx[KZ_S_RX_BUF_SIZE];
  zel_channel_isopen(c.chanRec);
  int got = zel_protocol_getbuf(c.h, rx, KZ_S_RX_BUF_SIZE);
  if (r.receive != nullptr) r.receive(c, ctx);
  zel_msg_put_rx(c.chanRec, r.requestDesc, rx, got);
  zel_get_sec();
  uint8_t soe = zel_yx_soe_has2(c.devNo, 0) != 0 ? 1 : 0;
  supervision_prologue(c);
  FrameOut f;
  // rx[5] is the request's address byte, behind two sync bytes, two length bytes and the function
  // code; it is echoed in the reply.
  f.start(r.fc, rx[5], soe);
  (r.supervise != nullptr ? r.supervise : r.reply)(c, ctx, f);
  int n = f.seal();
  zel_protocol_putbuf(c.h, f.b, n);
  zel_msg_put_tx(c.chanRec, r.replyDesc, f.b, n);
}

namespace {

uint32_t yc_field(zel_task_t task, int appno) {
  void *h = zel_yc_by_task_appno(task, appno);
  uint8_t flag = 0;
  zel_yc_get_initflag(h, &flag);
  float v = 0;
  zel_yc_get_float(h, &v);
  // Truncates toward zero and keeps the low 12 bits in two's complement: -1.5 becomes -1 and then
  // 0xFFF.
  return static_cast<uint32_t>(static_cast<int32_t>(std::trunc(v))) & 0xFFFu;
}

// Reads eight application numbers from appnos; the point at index i sets bit i, so points 0 and 3
// alone give 0x09.
uint8_t yx_status(zel_task_t task, const int *appnos) {
  uint8_t status = 0;
  for (int i = 0; i < 8; ++i) {
    uint8_t v = 0;
    if (zel_yx_get_bool(zel_yx_by_task_appno(task, appnos[i]), &v) != 0 && (v & 1) != 0)
      status = static_cast<uint8_t>(status | (1u << i));
  }
  return status;
}

}  // namespace

void floor_yc_reply(Channel &c, void *ctx, FrameOut &f) {
  auto *y = static_cast<YcGroupCtx *>(ctx);
  f.u8(0);  // group number
  // Two 12-bit values share three bytes, with both high nibbles in the middle one: a = 0x123 and b
  // = 0x456 give 23 41 56. The list must have an even length because i + 1 is read too; 32 points
  // make 48 bytes.
  for (size_t i = 0; i < y->ycAppnos.size(); i += 2) {
    uint32_t a = yc_field(c.task, y->ycAppnos[i]);
    uint32_t b = yc_field(c.task, y->ycAppnos[i + 1]);
    f.u8(a & 0xFF);
    f.u8(((b >> 8) << 4) | (a >> 8));
    f.u8(b & 0xFF);
  }
  // Starting over at 0 lets every pass read the same queued changes again.
  y->chgCursor = 0;
  if (zel_yx_chg_has2(c.devNo, y->chgCursor) == 0) return;
  size_t groups = y->changedGroupNos.size();
  for (size_t k = 0; k < groups; ++k) {
    // The queue has to hold a record for each changed group, in the order of changedGroupNos,
    // since the group number written comes from that list and not from the record.
    const auto *rec = static_cast<const zel_yx_chg_t *>(zel_yx_chg_get2(c.devNo, &y->chgCursor));
    zel_yx_no_to_appno(c.task, rec->iYxNo);
    f.u8(static_cast<uint32_t>(y->changedGroupNos[k]));
    f.u8(yx_status(c.task, &y->yxAppnos[8 * k]));
  }
  // Below the cap of 98 groups the driver reads on until the queue says it is empty.
  if (groups < 98) zel_yx_chg_get2(c.devNo, &y->chgCursor);
}

// At most 194 groups may be configured, or the count of zeros turns negative. With 10 groups, 10
// status bytes are followed by 184 zeros.
void floor_allyx_reply(Channel &c, void *ctx, FrameOut &f) {
  auto *a = static_cast<AllYxCtx *>(ctx);
  for (int g = 0; g < a->groups; ++g)
    f.u8(yx_status(c.task, &a->yxAppnos[8 * static_cast<size_t>(g)]));
  f.zeros(194 - a->groups);
}

void floor_dd_reply(Channel &c, void *ctx, FrameOut &f) {
  auto *d = static_cast<DdCtx *>(ctx);
  f.u8(0);  // group number
  // Each counter takes four bytes, so 16 positions add 64 bytes after the group number.
  for (int appno : d->appnos) {
    void *h = zel_dd_by_task_appno(c.task, appno);
    uint8_t flag = 0;
    zel_dd_get_initflag(h, &flag);
    uint32_t v = 0;
    zel_dd_get_uint32(h, &v);
    f.u32le(v);
  }
}

void floor_soe_reply(Channel &c, void *ctx, FrameOut &f) {
  auto *s = static_cast<SoeCtx *>(ctx);
  s->soeCursor = 0;
  if (zel_yx_soe_has2(c.devNo, s->soeCursor) != 0) {
    for (int i = 0; i < s->events; ++i) {
      const auto *rec = static_cast<const zel_soe_t *>(zel_yx_soe_get2(c.devNo, &s->soeCursor));
      zel_yx_no_to_appno(c.task, rec->iYxNo);
      zel_datetime_t dt{};
      zel_timestamp_to_datetime(rec->stamp, &dt);
      // Only the low byte is kept, so adding 48 turns the year into its distance from 2000: 2026 +
      // 48 = 2074, which is 0x81A, leaves 0x1A = 26.
      f.u8(static_cast<uint32_t>(dt.iYear + 48));
      f.u8(static_cast<uint32_t>(dt.iMonth));
      f.u8(static_cast<uint32_t>(dt.iDay));
      f.u8(static_cast<uint32_t>(dt.iHour));
      f.u8(static_cast<uint32_t>(dt.iMinute));
      f.u8(static_cast<uint32_t>(dt.iSecond));
      f.u8(static_cast<uint32_t>(dt.iMillisecond & 0xFF));
      f.u8(static_cast<uint32_t>(dt.iMillisecond >> 8));
      f.u8(static_cast<uint32_t>(rec->iYxNo));  // group and position stand here
      f.u8(static_cast<uint32_t>(rec->iYxNo >> 8));
      f.u8(rec->byState & 1u);
      // Pads the 11 bytes written above to 20 per event. Twelve events take 240 bytes, which with
      // header and checksum make 249 of the 256 in b.
      f.zeros(9);
    }
  }
  // Replaces the flag start() wrote: it now tells whether events remain behind the cursor after
  // this reply. This must happen before seal(), because the checksum covers the byte.
  f.b[6] = zel_yx_soe_has2(c.devNo, s->soeCursor) != 0 ? 1 : 0;
}

// Six data bytes; the year is stored the same way as in the SOE reply.
void floor_sync_reply(Channel &, void *, FrameOut &f) {
  zel_datetime_t now{};
  zel_get_datetime(&now);
  for (int32_t v : {now.iYear + 48, now.iMonth, now.iDay, now.iHour, now.iMinute, now.iSecond})
    f.u8(static_cast<uint32_t>(v));
}

void floor_null_reply(Channel &, void *, FrameOut &) {}

// The command carries the host's point number, converted from the application number; ykNo is used
// only for the log line.
void floor_select_receive(Channel &c, void *ctx) {
  auto *s = static_cast<SelectCtx *>(ctx);
  zel_cmd_t cmd{};
  static_cast<void>(time(nullptr));
  cmd.byCmdType = ZEL_CMD_TYPE_YK;
  cmd.iPointNo = zel_yk_appno_to_no(c.task, s->appno);
  zel_cmd_put(c.devNo, &cmd, s->requester);
  yk_log(c, KZ_S_TXT_YK_SEL_QUEUED, s->ykNo);
}

// Runs in place of a reply body and writes three data bytes, the last a constant 1, so the sealed
// frame has 12 bytes.
void floor_select_supervise(Channel &c, void *ctx, FrameOut &f) {
  auto *s = static_cast<SelectCtx *>(ctx);
  f.u8(s->ykNo);
  f.u8(s->action);
  f.u8(1);
  yk_log(c, KZ_S_TXT_YK_SEL_OK, s->ykNo);
}

}  // namespace kzbench
