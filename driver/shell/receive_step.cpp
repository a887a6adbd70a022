// SPDX-License-Identifier: MIT
// Receive step of a scheduling pass: read what the host has received, let the frame
// finder look at it and hand at most one checksum-correct frame to request validation.
//
// Invariants:
// - The bytes held are rxBuf[0 .. iRxLen - 1], 0 <= iRxLen <= 1024; bytes leave only
//   from the front and the rest moves down, so a candidate frame starts at rxBuf[0].
// - When request validation (app_receive) runs, its frame occupies rxBuf[0 .. L + 3] and L >= 4.
// - A pass makes at most one host read and handles at most one frame or drops at most
//   one run of bytes; whatever follows waits for the next pass.
// - The frame finder's verdict depends on the bytes held alone: bytes it found to need
//   more are not looked at again until more arrive.
#include <zel/zelsys.h>

#include "app/app.h"
#include "link/link.h"
#include "shell/shell.h"
#include "shell/texts_gbk.h"

static void drop_front(kz_s_chan_t *c, int32_t n) {
  int32_t rest = c->iRxLen - n;
  if (rest > 0) memmove(c->rxBuf, c->rxBuf + n, static_cast<size_t>(rest));
  c->iRxLen = rest;
}

// Appends what the host has received. A full buffer holds no frame the finder could
// ever accept, so it is flushed instead: returns 0 then, and nothing more this pass.
static int read_or_flush(zel_protocol_t *h, kz_s_chan_t *c) {
  int32_t room = KZ_S_RX_BUF_SIZE - c->iRxLen;
  if (room <= 0) {
    zel_log_warn(KZ_S_TXT_RX_BUF_FULL, chan_task_name(c), c->chanNo);
    c->iRxLen = 0;
    c->bRxWaiting = 0;
    return 0;
  }
  int got = zel_protocol_getbuf(h, c->rxBuf + c->iRxLen, room);
  if (got > 0) {
    c->iRxLen += got < room ? got : room;  // never trust more than the room
    c->bRxWaiting = 0;
  }
  return 1;
}

static void accept_frame(zel_protocol_t *h, kz_s_chan_t *c, int32_t frameLen) {
  app_receive(c);
  zel_msg_put_rx(h->pChanRec, c->szDesc, c->rxBuf, frameLen);
  drop_front(c, frameLen);
  h->iLastActiveSec = zel_get_sec();
  h->iCommOk = 1;
}

KZ_S_EXPORT void protocol_rx(zel_protocol_t *h) {
  if (h == nullptr || h->pChan == nullptr) return;
  shell_receive(h, h->pChan);
}

void shell_receive(zel_protocol_t *h, kz_s_chan_t *c) {
  if (read_or_flush(h, c) == 0 || c->bRxWaiting == 1) return;
  link_scan_t scan = link_find_frame(c->rxBuf, c->iRxLen);
  if (scan.skip > 0) drop_front(c, scan.skip);
  switch (scan.verdict) {
    case LINK_FRAME:
      accept_frame(h, c, scan.frameLen);
      break;
    case LINK_DROP_ONE:
      zel_log_error(KZ_S_TXT_RX_CHECKSUM, chan_task_name(c), c->chanNo);
      drop_front(c, 1);
      break;
    case LINK_NEED_MORE:
      c->bRxWaiting = 1;
      break;
  }
}
