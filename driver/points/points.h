// SPDX-License-Identifier: MIT
// Point model: channel parameters, the four sorted point tables and the three group
// rings, all built once at creation and read-only afterwards.
#ifndef KZ_S_POINTS_H
#define KZ_S_POINTS_H

#include "instance/kz_s_chan.h"

enum {
  KZ_S_DEFAULT_YK_LIFE_CYCLE = 60,
  KZ_S_DEFAULT_YK_RESP_TIMEOUT = 10,
  KZ_S_GROUP_NONE = -1,
};

// Parameters, tables and rings; 1 on success. Releases nothing on failure.
KZ_S_EXPORT int kz_s_init(kz_s_chan_t *chan);
// Channel parameters from the task attributes.
KZ_S_EXPORT void kz_s_initconfig(kz_s_chan_t *chan);

// The four point tables, sorted by group then order.
KZ_S_EXPORT int kz_s_initpoint(kz_s_chan_t *chan);
KZ_S_EXPORT int kz_s_point_compare(const void *a, const void *b);
KZ_S_EXPORT kz_s_point_t *kz_s_find_yxPoint_by_AppNo(kz_s_chan_t *chan, int16_t appNo);

// The yc, yx and dd group rings over the tables.
KZ_S_EXPORT int kz_s_initgroup(kz_s_chan_t *chan);
// Select the yc or dd group node of that number (1) or leave the selection (0).
KZ_S_EXPORT int kz_s_find_ycGroupPtr_by_ycGroupNo(kz_s_chan_t *chan, int16_t groupNo);
KZ_S_EXPORT int kz_s_find_ddGroupPtr_by_ddGroupNo(kz_s_chan_t *chan, int16_t groupNo);
// The yx group node of that number, or null; selects nothing.
KZ_S_EXPORT kz_s_group_t *kz_s_find_yxGroupPtr_by_yxGroupNo(kz_s_chan_t *chan, int16_t groupNo);
// Same as kz_s_find_yxGroupPtr_by_yxGroupNo despite its name; kept for hosts that call it.
KZ_S_EXPORT kz_s_group_t *kz_s_find_yxPoint_by_yxAppNo(kz_s_chan_t *chan, int16_t groupNo);

// Releases tables and rings (also a ring left open by a failed build).
KZ_S_EXPORT void kz_s_free(kz_s_chan_t *chan);

// Group number of a node: the GroupNo of its first entry.
static inline int16_t pts_group_no(const kz_s_group_t *g) { return g->pFirst->GroupNo; }

typedef enum { PTS_YC, PTS_YX, PTS_DD } pts_family_t;

enum {
  PTS_NO_SLOT = 0xFF,
  PTS_YC_POSITIONS = 32,  // positions a telemetry reply sends
  PTS_YX_POSITIONS = 8,   // positions of a teleindication status byte
  PTS_DD_POSITIONS = 16,  // positions an energy reply sends
  PTS_MAX_POSITIONS = PTS_YC_POSITIONS,
};

// The positions of a family's replies: 32 telemetry, 8 teleindication, 16 energy.
static inline int32_t pts_positions_in(pts_family_t family) {
  return family == PTS_YC ? PTS_YC_POSITIONS
                          : (family == PTS_YX ? PTS_YX_POSITIONS : PTS_DD_POSITIONS);
}

// The entries of one group by position, worked out once per group and reply: per
// position, the offset from the group's first entry of the first entry at that
// position, or PTS_NO_SLOT (points/lookups.h).
typedef struct pts_positions {
  const kz_s_point_t *first;
  const uint8_t *slots;
} pts_positions_t;

// The position search of a group into `slots` (one per position, PTS_NO_SLOT first):
// the first entry at each position, wherever it stands in the group. The group's entry
// count is read as an unsigned 8-bit number, so a group of 256 or more entries is
// searched only over its count modulo 256, and every offset fits a slot.
static inline void pts_search_positions(const kz_s_group_t *g, int32_t positions, uint8_t *slots) {
  uint8_t n = static_cast<uint8_t>(g->iPointNum);
  for (uint8_t j = 0; j < n; ++j) {
    int16_t order = g->pFirst[j].OrderInGroup;
    if (order >= 0 && order < positions && slots[order] == PTS_NO_SLOT) slots[order] = j;
  }
}

// The application number of the group's entry at `order` (0 <= order < the family's
// positions) into *appNo: 1, or 0 when no entry stands there.
static inline int pts_appno_at(const pts_positions_t *gp, int order, int16_t *appNo) {
  uint8_t o = gp->slots[order];
  if (o == PTS_NO_SLOT) return 0;
  *appNo = gp->first[o].int16PtNo;
  return 1;
}

// The all-teleindication walk of a group: a cursor over the group's entries, moved on a
// match only, compares the entry under it with each position 0 .. min(entry count as
// an unsigned 8-bit number, 8) - 1. Bit j of the result is set when the walk visits an
// entry at position j; the entries visited are the group's first ones, in order, one
// per set bit. It relies on the table's sort by position within a group, and differs
// on purpose from the position search: for groups with gaps, repeated or negative
// positions the two can find different entries.
static inline uint8_t pts_walk_bits(const kz_s_group_t *g) {
  uint8_t limit = static_cast<uint8_t>(g->iPointNum);
  if (limit > PTS_YX_POSITIONS) limit = PTS_YX_POSITIONS;
  const kz_s_point_t *cur = g->pFirst;
  uint8_t bits = 0;
  for (uint8_t j = 0; j < limit; ++j) {
    if (cur->OrderInGroup != j) continue;
    bits = static_cast<uint8_t>(bits | (1u << j));
    ++cur;
  }
  return bits;
}

enum {
  PTS_NO_NODE = 0xFFFF,
  // The walk of a group whose first eight entries stand at positions 0 to 7 in order;
  // its position search finds the same entries.
  PTS_WALK_IN_ORDER = 0xFF,
};

#endif  // KZ_S_POINTS_H
