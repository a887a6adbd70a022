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

// Look-ups the replies make. Each answers through the model index when the instance has
// one and by the search over the tables and rings when it has not; both give the same
// entries and nodes, so the replies and the host calls made for them are the same.

typedef enum { PTS_YC, PTS_YX, PTS_DD } pts_family_t;

enum { PTS_NO_SLOT = 0xFF };

// The entries of one group by position, worked out once for the group.
typedef struct pts_positions {
  const kz_s_group_t *group;
  const uint8_t *slots;  // per position, the offset from pFirst of its entry; null: search
  int32_t covered;       // positions the slots answer; the others are searched
} pts_positions_t;

pts_positions_t pts_positions_of(const kz_s_chan_t *chan, pts_family_t family,
                                 const kz_s_group_t *g);

// Position search: the first entry of the group at that position, wherever it stands.
// The group's entry count is read as an unsigned 8-bit number, so a group of 256 or
// more entries is searched only over its count modulo 256.
static inline const kz_s_point_t *pts_entry_at(const pts_positions_t *gp, int order) {
  const kz_s_group_t *g = gp->group;
  if (gp->slots != nullptr && order >= 0 && order < gp->covered) {
    uint8_t o = gp->slots[order];
    return o == PTS_NO_SLOT ? nullptr : g->pFirst + o;
  }
  uint8_t n = static_cast<uint8_t>(g->iPointNum);
  for (uint8_t j = 0; j < n; ++j) {
    if (g->pFirst[j].OrderInGroup == order) return &g->pFirst[j];
  }
  return nullptr;
}

// The first teleindication entry of the application number, in table order, or null.
const kz_s_point_t *pts_yx_entry_of_appno(kz_s_chan_t *chan, int16_t appNo);
// The teleindication node of an entry's group, the one kz_s_find_yxGroupPtr_by_yxGroupNo
// finds for its group number (none for group -1).
const kz_s_group_t *pts_yx_group_of(kz_s_chan_t *chan, const kz_s_point_t *p);
// The teleindication node of group number 0..255, or null.
const kz_s_group_t *pts_yx_group(kz_s_chan_t *chan, int16_t groupNo);

#endif  // KZ_S_POINTS_H
