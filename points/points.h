// SPDX-License-Identifier: MIT
// Point model: channel parameters, the four sorted point tables and the three group
// rings, all built once at creation and read-only afterwards.
#ifndef KZ_S_POINTS_H
#define KZ_S_POINTS_H

#include "driver/kz_s_chan.h"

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
static inline int16_t kz_s_group_no(const kz_s_group_t *g) { return g->pFirst->GroupNo; }

#endif  // KZ_S_POINTS_H
