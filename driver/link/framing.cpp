// SPDX-License-Identifier: MIT
// Frame envelope of every sent frame and the additive checksum shared with the receive
// side.
//
// txBuf holds one frame at a time: framing replaces whatever was there, sent or not.
// A sent frame is at most 255 bytes (its size is counted in one byte), so an
// application part over 251 bytes is refused and leaves no frame.
#include <stdlib.h>

#include "link/link.h"

// The checksum is summed in 16 lanes over blocks of 16 bytes, a loop of a fixed length
// that the compiler turns into vector additions; each lane wraps modulo 65536 like the
// sum itself.
enum { LINK_SUM_BLOCK = 16 };

static inline uint16_t sum_blocks(const uint8_t *bytes, int32_t blocks) {
  uint16_t lanes[LINK_SUM_BLOCK] = {0};
  for (int32_t b = 0; b < blocks; ++b, bytes += LINK_SUM_BLOCK) {
    for (int32_t k = 0; k < LINK_SUM_BLOCK; ++k)
      lanes[k] = static_cast<uint16_t>(lanes[k] + bytes[k]);
  }
  uint16_t sum = 0;
  for (int32_t k = 0; k < LINK_SUM_BLOCK; ++k) sum = static_cast<uint16_t>(sum + lanes[k]);
  return sum;
}

// Fewer than 16 bytes, in runs of 8, 4, 2 and 1 of fixed lengths.
static inline uint16_t sum_rest(const uint8_t *bytes, int32_t n) {
  uint32_t sum = 0;
  for (int32_t run = 8; run > 0; run >>= 1) {
    if ((n & run) == 0) continue;
    for (int32_t k = 0; k < run; ++k) sum += bytes[k];
    bytes += run;
  }
  return static_cast<uint16_t>(sum);
}

KZ_S_EXPORT uint16_t MakeCS16(const uint8_t *bytes, int32_t count) {
  if (bytes == nullptr || count <= 0) return 0;
  int32_t blocks = count / LINK_SUM_BLOCK;
  uint16_t sum = blocks > 0 ? sum_blocks(bytes, blocks) : 0;
  return static_cast<uint16_t>(
      sum + sum_rest(bytes + static_cast<size_t>(blocks) * LINK_SUM_BLOCK, count % LINK_SUM_BLOCK));
}

// MakeCS16 of a part in txBuf. Padded with zeros, which add nothing, to whole blocks, the
// part is summed as the absolute differences of its bytes from the zero tail of txBuf,
// a loop the compiler turns into vector sums of absolute differences (psadbw) without
// a remainder. The sum of at most 256 bytes cannot overflow.
static_assert(int{LINK_SYNC_LEN} + int{KZ_S_MAX_APP_LEN} + int{LINK_SUM_BLOCK} <=
                  int{KZ_S_TX_ZERO_TAIL},
              "no frame and no padding reaches the zero tail of txBuf");
static_assert(int{KZ_S_TX_ZERO_TAIL} + int{KZ_S_MAX_APP_LEN} + int{LINK_SUM_BLOCK} <=
                  int{KZ_S_TX_BUF_SIZE},
              "the zero tail is as long as the longest padded part");

static uint16_t sum_padded_part(uint8_t *part, int32_t count, const uint8_t *zeros) {
  memset(part + count, 0, LINK_SUM_BLOCK);
  int32_t n = (count + LINK_SUM_BLOCK - 1) & ~(LINK_SUM_BLOCK - 1);
  uint32_t sum = 0;
  for (int32_t i = 0; i < n; ++i) sum += static_cast<uint32_t>(abs(part[i] - zeros[i]));
  return static_cast<uint16_t>(sum);
}

// Sync bytes and checksum around the part of `count` bytes standing at txBuf + 2. What
// lies behind the checksum is not part of the frame.
static inline void frame_part_in_place(kz_s_chan_t *chan, int32_t count) {
  uint8_t *tx = chan->txBuf;
  tx[0] = KZ_S_SYNC1;
  tx[1] = KZ_S_SYNC2;
  uint16_t cs = sum_padded_part(tx + LINK_SYNC_LEN, count, tx + KZ_S_TX_ZERO_TAIL);
  link_store_u16le(tx + count + 2, cs);
  chan->iTxLen = count + 4;
}

KZ_S_EXPORT void kz_s_link_txproc(kz_s_chan_t *chan, const uint8_t *app, uint8_t count) {
  if (chan == nullptr || app == nullptr) return;
  if (count > KZ_S_MAX_APP_LEN) {
    chan->iTxLen = 0;
    return;
  }
  memmove(chan->txBuf + LINK_SYNC_LEN, app, count);
  frame_part_in_place(chan, count);
}

int link_finish(kz_s_chan_t *chan, link_writer_t *w) {
  uint8_t *buf = w->buf;
  int32_t pos = w->pos;
  if (w->overflow || pos > KZ_S_MAX_APP_LEN || w->cap < LINK_LEN_FIELD) return 0;
  link_store_u16le(buf, static_cast<uint16_t>(pos));
  if (buf != chan->txBuf + LINK_SYNC_LEN) {
    kz_s_link_txproc(chan, buf, static_cast<uint8_t>(pos));
    return chan->iTxLen > 0 ? 1 : 0;
  }
  frame_part_in_place(chan, pos);
  return 1;
}
