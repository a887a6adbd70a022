// SPDX-License-Identifier: MIT
// Frame finder: where the next frame of the received bytes starts and whether it is
// whole and checksum-correct. It only looks; the receive step drops and hands on.
// A length field that no frame can have, below 4 or above 1020 (L + 4 would not fit the
// receive buffer), is answered like a bad checksum as soon as the length can be read.
#include "link/link.h"

// Index of the first EB 90, or held - 1 when there is none (the last byte stays: it may
// be the first half of a sync pair).
static int32_t find_sync(const uint8_t *buf, int32_t held) {
  for (int32_t i = 0; i + 1 < held; ++i) {
    if (buf[i] == KZ_S_SYNC1 && buf[i + 1] == KZ_S_SYNC2) return i;
  }
  return held - 1;
}

static int checksum_ok(const uint8_t *frame, int32_t len) {
  return link_load_u16le(frame + len + 2) == MakeCS16(frame + LINK_OFF_LEN, len);
}

link_scan_t link_find_frame(const uint8_t *buf, int32_t held) {
  link_scan_t scan = {LINK_NEED_MORE, 0, 0};
  if (held < KZ_S_MIN_FRAME) return scan;
  int32_t sync = find_sync(buf, held);
  if (sync > 0) scan.skip = sync;
  const uint8_t *frame = buf + scan.skip;
  int32_t rest = held - scan.skip;
  if (rest < KZ_S_MIN_FRAME) return scan;
  int32_t len = link_frame_len(frame);
  // Waiting for such a frame to fill the buffer would lose every frame behind it.
  if (len + 4 > KZ_S_RX_BUF_SIZE) {
    scan.verdict = LINK_DROP_ONE;
    return scan;
  }
  if (len + 4 > rest) return scan;  // not complete yet
  if (len >= KZ_S_LEN_MIN && checksum_ok(frame, len)) {
    scan.verdict = LINK_FRAME;
    scan.frameLen = len + 4;
  } else {
    scan.verdict = LINK_DROP_ONE;
  }
  return scan;
}
