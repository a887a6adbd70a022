// SPDX-License-Identifier: MIT
// Receive step of a scheduling pass: read what the host has received, find the next
// frame and hand at most one checksum-correct frame to request validation.
//
// Invariants:
// - The bytes held are rxBuf[0 .. iRxLen - 1], 0 <= iRxLen <= 1024; bytes leave only
//   from the front and the rest moves down, so a candidate frame starts at rxBuf[0].
// - When kz_s_rxproc runs, its frame occupies rxBuf[0 .. L + 3] and L >= 4.
// - A pass makes at most one host read and handles at most one frame or drops at most
//   one run of bytes; whatever follows waits for the next pass.
// - A length field below 4 cannot describe a frame (its checksum would overlap the
//   header), so such a frame is treated like one with a bad checksum.
#include <zel/zelsys.h>

#include "app/app.h"
#include "link/link.h"
#include "link/texts_gbk.h"

static void drop_front(kz_s_chan_t *c, int32_t n) {
  memmove(c->rxBuf, c->rxBuf + n, static_cast<size_t>(c->iRxLen - n));
  c->iRxLen -= n;
}

// Returns 0 when the buffer was full and has been emptied: nothing more this pass.
static int fill(zel_protocol_t *h, kz_s_chan_t *c) {
  int32_t room = KZ_S_RX_BUF_SIZE - c->iRxLen;
  if (room <= 0) {
    zel_log_warn(KZ_S_TXT_RX_BUF_FULL, kz_s_task_name(c), c->chanNo);
    c->iRxLen = 0;
    return 0;
  }
  int got = zel_protocol_getbuf(h, c->rxBuf + c->iRxLen, room);
  if (got > 0) c->iRxLen += got < room ? got : room;  // never trust more than the room
  return 1;
}

// Index of the first EB 90, or iRxLen - 1 when there is none (the last byte stays: it
// may be the first half of a sync pair).
static int32_t find_sync(const kz_s_chan_t *c) {
  for (int32_t i = 0; i + 1 < c->iRxLen; ++i) {
    if (c->rxBuf[i] == KZ_S_SYNC1 && c->rxBuf[i + 1] == KZ_S_SYNC2) return i;
  }
  return c->iRxLen - 1;
}

static int checksum_ok(const kz_s_chan_t *c, int32_t len) {
  uint16_t cs = MakeCS16(c->rxBuf + 2, len);
  return c->rxBuf[len + 2] == (cs & 0xFF) && c->rxBuf[len + 3] == (cs >> 8);
}

static void accept_frame(zel_protocol_t *h, kz_s_chan_t *c, int32_t len) {
  kz_s_rxproc(h);
  zel_msg_put_rx(h->pChanRec, c->szDesc, c->rxBuf, len + 4);
  drop_front(c, len + 4);
  h->iLastActiveSec = zel_get_sec();
  h->iCommOk = 1;
}

KZ_S_EXPORT void protocol_rx(zel_protocol_t *h) {
  if (h == nullptr || h->pChan == nullptr) return;
  kz_s_chan_t *c = h->pChan;
  if (fill(h, c) == 0 || c->iRxLen < KZ_S_MIN_FRAME) return;

  int32_t sync = find_sync(c);
  if (sync > 0) drop_front(c, sync);
  if (c->iRxLen < KZ_S_MIN_FRAME) return;

  int32_t len = c->rxBuf[2] + 256 * c->rxBuf[3];
  if (len + 4 > c->iRxLen) return;  // not complete yet
  if (len >= KZ_S_LEN_MIN && checksum_ok(c, len)) {
    accept_frame(h, c, len);
    return;
  }
  zel_log_error(KZ_S_TXT_RX_CHECKSUM, kz_s_task_name(c), c->chanNo);
  drop_front(c, 1);
}
