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
  if (limit > KZ_S_YX_GROUP_BITS) limit = KZ_S_YX_GROUP_BITS;
  const kz_s_point_t *cur = g->pFirst;
  uint8_t status = 0;
  for (uint8_t j = 0; j < limit; ++j) {
    if (cur->OrderInGroup != j) continue;
    if (kz_s_yx_state(c, cur) == 1) status = static_cast<uint8_t>(status | (1u << j));
    ++cur;
  }
  return status;
}

// Marks the group numbers 0..255 that have a node in the teleindication ring.
static void mark_present_groups(const kz_s_chan_t *c, uint8_t *present) {
  const kz_s_group_t *head = c->pYxGroupRing;
  if (head == nullptr) return;
  const kz_s_group_t *g = head;
  do {
    int16_t no = kz_s_group_no(g);
    if (no >= 0 && no < KZ_S_GROUP_MARKS) present[no] = 1;
    g = g->pNext;
  } while (g != nullptr && g != head);
}

// The node of each group 0..193: through the index where there is one (its number
// table holds what the presence table and the ring search give), else by marking the
// groups present and searching the ring for each of them.
static void find_groups(kz_s_chan_t *c, const kz_s_group_t **groups) {
  const kz_s_model_index_t *ix = kz_s_model_index_of(c);
  if (ix != nullptr) {
    for (int16_t no = 0; no < KZ_S_ALLYX_GROUPS; ++no) groups[no] = kz_s_index_yx_group(ix, no);
    return;
  }
  uint8_t present[KZ_S_GROUP_MARKS] = {0};
  mark_present_groups(c, present);
  for (int16_t no = 0; no < KZ_S_ALLYX_GROUPS; ++no)
    groups[no] = present[no] != 0 ? kz_s_find_yxGroupPtr_by_yxGroupNo(c, no) : nullptr;
}

KZ_S_EXPORT void kz_s_app_tx_allyx(kz_s_chan_t *chan) {
  if (chan == nullptr) return;
  uint8_t buf[KZ_S_REPLY_BUF_SIZE];
  const kz_s_group_t *groups[KZ_S_ALLYX_GROUPS];
  kz_s_writer_t w = kz_s_reply_begin(chan, buf, FC_ALL_YX);
  find_groups(chan, groups);
  for (int no = 0; no < KZ_S_ALLYX_GROUPS; ++no)
    kz_s_put_u8(&w, groups[no] != nullptr ? yx_status_by_walk(chan, groups[no]) : 0);
  kz_s_reply_send(chan, &w);
}
