// SPDX-License-Identifier: MIT
// The look-ups the replies make, resolved once per reply: through the model index when
// the instance has a complete one built over its current tables, else by the searches
// over tables and rings. Both give the same entries and nodes, so the replies and the
// host calls made for them are the same.
//
// They are inline so that a reply's loops keep the index in registers: a look-up costs
// a few loads, not a call and a check of the index each time.
#ifndef KZ_S_POINTS_LOOKUPS_H
#define KZ_S_POINTS_LOOKUPS_H

#include "points/model_index.h"
#include "points/points.h"

typedef struct pts_lookups {
  kz_s_chan_t *chan;
  const pts_model_index_t *ix;  // null: search
} pts_lookups_t;

static inline pts_lookups_t pts_lookups_of(kz_s_chan_t *chan) {
  pts_lookups_t lk = {chan, pts_model_index_of(chan)};
  return lk;
}

static inline const pts_ring_index_t *pts_ring_of(const pts_model_index_t *ix,
                                                  pts_family_t family) {
  return family == PTS_YC ? &ix->yc : (family == PTS_YX ? &ix->yx : &ix->dd);
}

// The position slots of group g of the family; an instance without an index searches
// them into `scratch` (PTS_MAX_POSITIONS bytes).
static inline pts_positions_t pts_positions_of(const pts_lookups_t *lk, pts_family_t family,
                                               const kz_s_group_t *g, uint8_t *scratch) {
  pts_positions_t gp = {g->pFirst, scratch};
  const pts_ring_index_t *ri = lk->ix != nullptr ? pts_ring_of(lk->ix, family) : nullptr;
  int32_t k = ri != nullptr ? pts_index_ordinal(ri, g) : -1;
  if (k >= 0) {
    gp.slots = ri->slots + static_cast<size_t>(k) * static_cast<size_t>(ri->positions);
    return gp;
  }
  int32_t positions = pts_positions_in(family);
  memset(scratch, PTS_NO_SLOT, static_cast<size_t>(positions));
  pts_search_positions(g, positions, scratch);
  return gp;
}

// The first teleindication entry of the application number, in table order, or null.
static inline const kz_s_point_t *pts_yx_entry_of_appno(const pts_lookups_t *lk, int16_t appNo) {
  return lk->ix != nullptr ? pts_index_yx_entry(lk->ix, appNo)
                           : kz_s_find_yxPoint_by_AppNo(lk->chan, appNo);
}

// The teleindication node of the group of an entry that pts_yx_entry_of_appno found, the
// one kz_s_find_yxGroupPtr_by_yxGroupNo finds for its group number (none for group -1);
// with its ordinal in the index in *node, or -1 when it was searched.
static inline const kz_s_group_t *pts_yx_group_of(const pts_lookups_t *lk, const kz_s_point_t *p,
                                                  int32_t *node) {
  *node = -1;
  if (lk->ix == nullptr) return kz_s_find_yxGroupPtr_by_yxGroupNo(lk->chan, p->GroupNo);
  uint16_t k = lk->ix->yx.nodeOfEntry[p - lk->ix->yx.table];
  if (k == KZ_S_INDEX_NO_NODE) return nullptr;
  *node = k;
  return lk->ix->yx.nodes[k];
}

// 1 when the entry that pts_yx_entry_of_appno found belongs to a teleindication node
// (pts_yx_group_of would find one), else 0.
static inline int pts_yx_in_group(const pts_lookups_t *lk, const kz_s_point_t *p) {
  if (lk->ix == nullptr) return kz_s_find_yxGroupPtr_by_yxGroupNo(lk->chan, p->GroupNo) != nullptr;
  return lk->ix->yx.nodeOfEntry[p - lk->ix->yx.table] != KZ_S_INDEX_NO_NODE ? 1 : 0;
}

// The position slots of a teleindication node that pts_yx_group_of found.
static inline pts_positions_t pts_yx_positions_of(const pts_lookups_t *lk, const kz_s_group_t *g,
                                                  int32_t node, uint8_t *scratch) {
  if (node < 0) return pts_positions_of(lk, PTS_YX, g, scratch);
  pts_positions_t gp = {g->pFirst, lk->ix->yx.slots + static_cast<size_t>(node) * PTS_YX_POSITIONS};
  return gp;
}

// 1 when the teleindication node that pts_yx_group_of found has its first eight entries
// at positions 0 to 7 in order (known through the index only).
static inline int pts_yx_in_order(const pts_lookups_t *lk, int32_t node) {
  return node >= 0 && lk->ix->yxWalkBits[node] == PTS_WALK_IN_ORDER ? 1 : 0;
}

// The first entry of teleindication group `groupNo` (0..255) with its walk bits
// (pts_walk_bits) in *bits, or null when there is no such group.
static inline const kz_s_point_t *pts_yx_walk_of(const pts_lookups_t *lk, int16_t groupNo,
                                                 uint8_t *bits) {
  if (lk->ix == nullptr) {
    const kz_s_group_t *g = kz_s_find_yxGroupPtr_by_yxGroupNo(lk->chan, groupNo);
    if (g == nullptr) return nullptr;
    *bits = pts_walk_bits(g);
    return g->pFirst;
  }
  uint16_t k = lk->ix->yxNodeByNo[static_cast<uint8_t>(groupNo)];
  if (k == KZ_S_INDEX_NO_NODE) return nullptr;
  *bits = lk->ix->yxWalkBits[k];
  return lk->ix->yx.nodes[k]->pFirst;
}

#endif  // KZ_S_POINTS_LOOKUPS_H
