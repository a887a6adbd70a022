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
#include <math.h>

#include "app/reply_parts.h"

enum {
  KZ_S_YC_POSITIONS = 32,
  KZ_S_YC_BLOCK_LEN = 48,  // 32 values of 12 bits
  KZ_S_YC_BLOCK_END = 6 + KZ_S_YC_BLOCK_LEN,
  KZ_S_CHG_GROUPS_MAX = (KZ_S_MAX_APP_LEN - KZ_S_YC_BLOCK_END) / 2,  // 98
};

// Truncation toward zero; values beyond the 32-bit range give the nearest limit (a
// plain cast is undefined there) and NaN gives 0.
static int32_t yc_to_int32(float f) {
  if (isnan(f)) return 0;
  if (f >= 2147483648.0f) return INT32_MAX;
  if (f <= -2147483648.0f) return INT32_MIN;
  return static_cast<int32_t>(f);
}

// The 12-bit field of position `order`: the low 12 bits of the converted value, not
// clamped; 0 without an entry, a handle or an init flag of exactly 1.
static uint16_t yc_field(const kz_s_chan_t *c, const pts_positions_t *gp, int order) {
  void *h = app_valid_value_at(c, gp, order, zel_yc_by_task_appno, zel_yc_get_initflag);
  if (h == nullptr) return 0;
  float v = 0.0f;
  zel_yc_get_float(h, &v);
  return static_cast<uint16_t>(static_cast<uint32_t>(yc_to_int32(v)) & 0xFFFu);
}

// Triplet of values A (even) and B (odd): A7..0 | B11..8 A11..8 | B7..0.
static void put_yc_triplet(link_writer_t *w, uint16_t a, uint16_t b) {
  link_put_u8(w, static_cast<uint8_t>(a & 0xFFu));
  link_put_u8(w, static_cast<uint8_t>(((b >> 8) << 4) | (a >> 8)));
  link_put_u8(w, static_cast<uint8_t>(b & 0xFFu));
}

static void put_yc_block(kz_s_chan_t *c, link_writer_t *w) {
  const kz_s_group_t *g = c->pYcGroup;
  if (g == nullptr) {
    link_put_zeros(w, KZ_S_YC_BLOCK_LEN);
    app_log_group_missing(c);
    return;
  }
  pts_positions_t gp = pts_positions_of(c, PTS_YC, g);
  for (int i = 0; i < KZ_S_YC_POSITIONS; i += 2) {
    uint16_t a = yc_field(c, &gp, i);
    uint16_t b = yc_field(c, &gp, i + 1);
    put_yc_triplet(w, a, b);
  }
}

// Status byte of a teleindication group by the position search: bit i is the state of
// the first entry at position i, wherever it stands in the group.
static uint8_t yx_status_by_search(const kz_s_chan_t *c, const kz_s_group_t *g) {
  pts_positions_t gp = pts_positions_of(c, PTS_YX, g);
  uint8_t status = 0;
  for (int i = 0; i < APP_YX_GROUP_BITS; ++i) {
    const kz_s_point_t *p = pts_entry_at(&gp, i);
    if (p != nullptr && app_yx_state(c, p) == 1) status = static_cast<uint8_t>(status | (1u << i));
  }
  return status;
}

// One fetched change record; returns 1 when it added a group record. The group's mark
// is set before the position test, so a first change above position 7 mutes its group
// for the rest of this reply.
static int put_changed_group(kz_s_chan_t *c, const zel_yx_chg_t *rec, uint8_t *marks,
                             link_writer_t *w) {
  const kz_s_point_t *p = app_yx_entry_of_no(c, rec->iYxNo);
  if (p == nullptr || p->GroupNo < 0 || p->GroupNo >= APP_GROUP_MARKS) return 0;
  if (marks[p->GroupNo] != 0) return 0;
  marks[p->GroupNo] = 1;
  if (p->OrderInGroup > APP_YX_GROUP_BITS - 1) return 0;
  const kz_s_group_t *g = pts_yx_group_of(c, p);
  if (g == nullptr) return 0;
  link_put_u8(w, static_cast<uint8_t>(p->GroupNo));
  link_put_u8(w, yx_status_by_search(c, g));
  return 1;
}

static void put_changed_groups(kz_s_chan_t *c, link_writer_t *w) {
  if (zel_yx_chg_has2(c->devNo, c->yxChgCursor) == 0) return;
  uint8_t marks[APP_GROUP_MARKS] = {0};
  int groups = 0;
  for (int fetched = 0; groups < KZ_S_CHG_GROUPS_MAX && fetched < KZ_S_HOST_WALK_MAX; ++fetched) {
    const void *rec = zel_yx_chg_get2(c->devNo, &c->yxChgCursor);
    if (rec == nullptr) break;
    groups += put_changed_group(c, static_cast<const zel_yx_chg_t *>(rec), marks, w);
  }
}

KZ_S_EXPORT void kz_s_app_tx_yc_and_chgyx(kz_s_chan_t *chan) {
  if (chan == nullptr) return;
  uint8_t buf[KZ_S_REPLY_BUF_SIZE];
  link_writer_t w = app_reply_begin(chan, buf, FC_YC_CHGYX);
  link_put_u8(&w, static_cast<uint8_t>(chan->ycGroupNo & 0xFF));
  put_yc_block(chan, &w);
  put_changed_groups(chan, &w);
  link_finish(chan, &w);
}
