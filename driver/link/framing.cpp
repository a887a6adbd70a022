// SPDX-License-Identifier: MIT
// Frame envelope of every sent frame and the additive checksum shared with the receive
// side.
//
// txBuf holds one frame at a time: framing replaces whatever was there, sent or not.
// A sent frame is at most 255 bytes (its size is counted in one byte), so an
// application part over 251 bytes is refused and leaves no frame.
#include "link/link.h"

KZ_S_EXPORT uint16_t MakeCS16(const uint8_t *bytes, int32_t count) {
  if (bytes == nullptr || count <= 0) return 0;
  uint16_t sum = 0;
  for (int32_t i = 0; i < count; ++i) sum = static_cast<uint16_t>(sum + bytes[i]);
  return sum;
}

KZ_S_EXPORT void kz_s_link_txproc(kz_s_chan_t *chan, const uint8_t *app, uint8_t count) {
  if (chan == nullptr || app == nullptr) return;
  if (count > KZ_S_MAX_APP_LEN) {
    chan->iTxLen = 0;
    return;
  }
  chan->txBuf[0] = KZ_S_SYNC1;
  chan->txBuf[1] = KZ_S_SYNC2;
  memcpy(chan->txBuf + 2, app, count);
  uint16_t cs = MakeCS16(chan->txBuf + 2, count);
  chan->txBuf[count + 2] = static_cast<uint8_t>(cs & 0xFF);
  chan->txBuf[count + 3] = static_cast<uint8_t>(cs >> 8);
  chan->iTxLen = count + 4;
}

int link_finish(kz_s_chan_t *chan, link_writer_t *w) {
  if (w->overflow || w->pos > KZ_S_MAX_APP_LEN || w->cap < LINK_LEN_FIELD) return 0;
  w->buf[0] = static_cast<uint8_t>(w->pos & 0xFF);
  w->buf[1] = static_cast<uint8_t>((w->pos >> 8) & 0xFF);
  kz_s_link_txproc(chan, w->buf, static_cast<uint8_t>(w->pos));
  return chan->iTxLen > 0 ? 1 : 0;
}
