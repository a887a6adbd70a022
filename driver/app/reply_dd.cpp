// SPDX-License-Identifier: MIT
// Energy counter reply (0xA5): header (5), the requested group number (1) and the 16
// counters of the group's positions 0..15, each unsigned 32-bit little-endian; n = 70
// always. A position without an entry, a handle or an init flag of exactly 1 is sent
// as four zero bytes.
#include "app/reply_parts.h"

enum {
  KZ_S_DD_POSITIONS = 16,
  KZ_S_DD_BLOCK_LEN = 4 * KZ_S_DD_POSITIONS,
};

static inline uint32_t dd_counter(const kz_s_chan_t *c, const pts_positions_t *gp, int order) {
  int16_t appNo = 0;
  if (pts_appno_at(gp, order, &appNo) == 0) return 0;
  void *h = app_valid_value(c->pTask, appNo, zel_dd_by_task_appno, zel_dd_get_initflag);
  if (h == nullptr) return 0;
  uint32_t v = 0;
  zel_dd_get_uint32(h, &v);
  return v;
}

KZ_S_EXPORT void kz_s_app_tx_dd(kz_s_chan_t *chan) {
  if (chan == nullptr) return;
  link_writer_t w = app_reply_begin(chan, FC_DD);
  link_put_u8(&w, static_cast<uint8_t>(chan->ddGroupNo & 0xFF));
  uint8_t spare[KZ_S_DD_BLOCK_LEN];
  uint8_t *to = link_reserve_or(&w, KZ_S_DD_BLOCK_LEN, spare);
  const kz_s_group_t *g = chan->pDdGroup;
  if (g == nullptr) {
    memset(to, 0, KZ_S_DD_BLOCK_LEN);
    app_log_group_missing(chan);
  } else {
    uint8_t scratch[PTS_MAX_POSITIONS];
    const pts_lookups_t lk = pts_lookups_of(chan);
    const pts_positions_t gp = pts_positions_of(&lk, PTS_DD, g, scratch);
#pragma GCC unroll 16
    for (int i = 0; i < KZ_S_DD_POSITIONS; ++i)
      link_store_u32le(to + 4 * static_cast<size_t>(i), dd_counter(chan, &gp, i));
  }
  link_finish(chan, &w);
}
