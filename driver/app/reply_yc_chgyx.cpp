// SPDX-License-Identifier: MIT
// Telemetry and changed-teleindication reply (0xA2).
//
// Layout: header (5), the requested group number (1), 32 telemetry values packed as
// 12-bit fields in 16 triplets (48), then two bytes per changed teleindication group
// (group number, status byte). n = 54 + 2k.
//
// The change queue is read through yxChgCursor, which the host advances with every
// record fetched: a fetched record is consumed whether or not it yields a group record.
// Fetching stops once the reply holds KZ_S_CHG_GROUPS_MAX groups, so the part stays
// within one frame and every change not fetched waits for the next telemetry reply; it
// also stops after KZ_S_HOST_WALK_MAX records, whatever the host's cursor does.
#include "app/reply_parts.h"
#include "app/yc_value.h"

enum {
  KZ_S_YC_POSITIONS = 32,
  KZ_S_YC_BLOCK_LEN = 48,  // 32 values of 12 bits
  KZ_S_YC_BLOCK_END = 6 + KZ_S_YC_BLOCK_LEN,
  KZ_S_CHG_GROUPS_MAX = (KZ_S_MAX_APP_LEN - KZ_S_YC_BLOCK_END) / 2,  // 98
};

// The 12-bit field of position `order`; 0 without an entry, a handle or an init flag of
// exactly 1.
static inline uint16_t yc_field(const kz_s_chan_t *c, const pts_positions_t *gp, int order) {
  int16_t appNo = 0;
  if (pts_appno_at(gp, order, &appNo) == 0) return 0;
  void *h = app_valid_value(c->pTask, appNo, zel_yc_by_task_appno, zel_yc_get_initflag);
  if (h == nullptr) return 0;
  float v = 0.0f;
  zel_yc_get_float(h, &v);
  return app_yc_low12(v);
}

// Triplet of values A (even) and B (odd): A7..0 | B11..8 A11..8 | B7..0.
static inline void store_yc_triplet(uint8_t *at, uint16_t a, uint16_t b) {
  at[0] = static_cast<uint8_t>(a & 0xFFu);
  at[1] = static_cast<uint8_t>(((b >> 8) << 4) | (a >> 8));
  at[2] = static_cast<uint8_t>(b & 0xFFu);
}

static void put_yc_block(const pts_lookups_t *lk, link_writer_t *w) {
  kz_s_chan_t *c = lk->chan;
  uint8_t spare[KZ_S_YC_BLOCK_LEN];
  uint8_t *to = link_reserve_or(w, KZ_S_YC_BLOCK_LEN, spare);
  const kz_s_group_t *g = c->pYcGroup;
  if (g == nullptr) {
    memset(to, 0, KZ_S_YC_BLOCK_LEN);
    app_log_group_missing(c);
    return;
  }
  uint8_t scratch[PTS_MAX_POSITIONS];
  const pts_positions_t gp = pts_positions_of(lk, PTS_YC, g, scratch);
#pragma GCC unroll 16
  for (int i = 0; i < KZ_S_YC_POSITIONS; i += 2, to += 3) {
    uint16_t a = yc_field(c, &gp, i);
    uint16_t b = yc_field(c, &gp, i + 1);
    store_yc_triplet(to, a, b);
  }
}

// Status byte of a teleindication group by the position search: bit i is the state of
// the first entry at position i, wherever it stands in the group. A group in order has
// its first eight entries there.
static uint8_t yx_status_by_search(const pts_lookups_t *lk, const kz_s_group_t *g, int32_t node) {
  const zel_task_t task = lk->chan->pTask;
  if (pts_yx_in_order(lk, node) == 1)
    return app_yx_status_of_walk(task, g->pFirst, PTS_WALK_IN_ORDER);
  uint8_t scratch[PTS_MAX_POSITIONS];
  const pts_positions_t gp = pts_yx_positions_of(lk, g, node, scratch);
  uint8_t status = 0;
#pragma GCC unroll 8
  for (int i = 0; i < APP_YX_GROUP_BITS; ++i) {
    int16_t appNo = 0;
    if (pts_appno_at(&gp, i, &appNo) == 1)
      status = static_cast<uint8_t>(status | (app_yx_state(task, appNo) << i));
  }
  return status;
}

// One fetched change record; returns 1 when it added a group record. The group's mark
// is set before the position test, so a first change above position 7 mutes its group
// for the rest of this reply.
static int put_changed_group(const pts_lookups_t *lk, const zel_yx_chg_t *rec, uint8_t *marks,
                             link_writer_t *w) {
  const kz_s_point_t *p = app_yx_entry_of_no(lk, rec->iYxNo);
  if (p == nullptr || p->GroupNo < 0 || p->GroupNo >= APP_GROUP_MARKS) return 0;
  if (marks[p->GroupNo] != 0) return 0;
  marks[p->GroupNo] = 1;
  if (p->OrderInGroup > APP_YX_GROUP_BITS - 1) return 0;
  int32_t node = -1;
  const kz_s_group_t *g = pts_yx_group_of(lk, p, &node);
  if (g == nullptr) return 0;
  uint8_t status = yx_status_by_search(lk, g, node);
  if (uint8_t *at = link_reserve(w, 2)) {
    at[0] = static_cast<uint8_t>(p->GroupNo);
    at[1] = status;
  }
  return 1;
}

// The change queue once the host says it holds records.
static void put_changed_groups(const pts_lookups_t *lk, link_writer_t *w) {
  kz_s_chan_t *c = lk->chan;
  uint8_t marks[APP_GROUP_MARKS] = {0};
  int groups = 0;
  for (int fetched = 0; groups < KZ_S_CHG_GROUPS_MAX && fetched < KZ_S_HOST_WALK_MAX; ++fetched) {
    const void *rec = zel_yx_chg_get2(c->devNo, &c->yxChgCursor);
    if (rec == nullptr) break;
    groups += put_changed_group(lk, static_cast<const zel_yx_chg_t *>(rec), marks, w);
  }
}

KZ_S_EXPORT void kz_s_app_tx_yc_and_chgyx(kz_s_chan_t *chan) {
  if (chan == nullptr) return;
  link_writer_t w = app_reply_begin(chan, FC_YC_CHGYX);
  link_put_u8(&w, static_cast<uint8_t>(chan->ycGroupNo & 0xFF));
  const pts_lookups_t lk = pts_lookups_of(chan);
  put_yc_block(&lk, &w);
  if (zel_yx_chg_has2(chan->devNo, chan->yxChgCursor) != 0) put_changed_groups(&lk, &w);
  link_finish(chan, &w);
}
