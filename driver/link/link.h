// SPDX-License-Identifier: MIT
// Link layer: frame envelope and checksum, the frame finder over received bytes, and
// the finisher that frames an application part into txBuf.
//
// Frame: EB 90, length L (16-bit LE, counts itself, function code, address and data),
// function code, address, data, checksum (16-bit LE, MakeCS16 over the L bytes from the
// length field on). The whole frame is L + 4 bytes.
#ifndef KZ_S_LINK_H
#define KZ_S_LINK_H

#include "instance/kz_s_chan.h"
#include "link/byte_writer.h"
#include "link/func_codes.h"
#include "link/request_reader.h"

enum {
  KZ_S_SYNC1 = 0xEB,
  KZ_S_SYNC2 = 0x90,
  KZ_S_LEN_MIN = 4,  // length field of a frame without data
  LINK_SYNC_LEN = 2,
};

// Wraps an application part (length field through last data byte, `count` bytes) into
// txBuf with sync bytes and checksum, and sets iTxLen. A part over 251 bytes does not
// fit a frame: it is refused and iTxLen is left 0.
KZ_S_EXPORT void kz_s_link_txproc(kz_s_chan_t *chan, const uint8_t *app, uint8_t count);

// A writer over txBuf behind the sync bytes, with room for the largest part a frame
// holds: a builder that writes through it leaves its part where the frame needs it.
// What it writes replaces the frame in txBuf, so it is taken only once that frame is
// sent or discarded.
static inline link_writer_t link_frame_writer(kz_s_chan_t *chan) {
  return link_writer_start(chan->txBuf + LINK_SYNC_LEN, KZ_S_MAX_APP_LEN);
}

// The one step that ends every reply and confirmation: a part that overflowed its
// buffer or outgrew a frame is not framed at all (its count would not survive the
// one-byte size), so no wrong frame can reach the line; otherwise the length field is
// written and the part framed into txBuf (where a frame writer left it already).
// Returns 1 when a frame was built.
int link_finish(kz_s_chan_t *chan, link_writer_t *w);

// What the frame finder makes of the bytes held.
typedef enum {
  LINK_NEED_MORE,  // no complete frame yet: wait for more bytes
  LINK_FRAME,      // a checksum-correct frame of `frameLen` bytes starts the bytes
  LINK_DROP_ONE,   // the first byte starts no valid frame: drop it and look again later
} link_verdict_t;

typedef struct link_scan {
  link_verdict_t verdict;
  int32_t skip;      // bytes before the first sync pair, to be dropped whatever the verdict
  int32_t frameLen;  // LINK_FRAME: L + 4, counted from the sync pair
} link_scan_t;

// Looks at the bytes held for one frame. The sync pair is sought from the front (a
// last byte without its pair is kept: it may be the first half of one); from there a
// frame needs at least KZ_S_MIN_FRAME bytes and then all of its L + 4. A length field
// below 4 cannot describe a frame (its checksum would overlap the header), so it is
// answered like a bad checksum.
link_scan_t link_find_frame(const uint8_t *buf, int32_t held);

#endif  // KZ_S_LINK_H
