// SPDX-License-Identifier: MIT
// All-teleindication reply (0xA3): header (5) and one status byte for each of the
// teleindication groups 0..193, in group order; n = 199 always.
//
// The status byte comes from a cursor walk over the group's entries, which relies on
// the table's sort by position within a group and moves on a match only. It differs
// on purpose from the position search of the telemetry reply: for groups with gaps,
// repeated or negative positions the two can report different bits.
#include "app/reply_parts.h"

enum {
  KZ_S_ALLYX_GROUPS = 194,  // groups 0..193
};

// Cursor walk: at most min(entry count as an unsigned 8-bit number, 8) positions, each
// compared only with the entry under the cursor.
static uint8_t yx_status_by_walk(const kz_s_chan_t *c, const kz_s_group_t *g) {
  uint8_t limit = static_cast<uint8_t>(g->iPointNum);
  if (limit > APP_YX_GROUP_BITS) limit = APP_YX_GROUP_BITS;
  const kz_s_point_t *cur = g->pFirst;
  uint8_t status = 0;
  for (uint8_t j = 0; j < limit; ++j) {
    if (cur->OrderInGroup != j) continue;
    if (app_yx_state(c, cur) == 1) status = static_cast<uint8_t>(status | (1u << j));
    ++cur;
  }
  return status;
}

KZ_S_EXPORT void kz_s_app_tx_allyx(kz_s_chan_t *chan) {
  if (chan == nullptr) return;
  uint8_t buf[KZ_S_REPLY_BUF_SIZE];
  link_writer_t w = app_reply_begin(chan, buf, FC_ALL_YX);
  for (int16_t no = 0; no < KZ_S_ALLYX_GROUPS; ++no) {
    const kz_s_group_t *g = pts_yx_group(chan, no);
    link_put_u8(&w, g != nullptr ? yx_status_by_walk(chan, g) : 0);
  }
  link_finish(chan, &w);
}
