// SPDX-License-Identifier: MIT
// The four point tables (yc, yx, yk, dd), copied once from the host's point
// configuration.
//
// Invariants once built: a family without points or whose allocation failed has a null
// table and length 0; otherwise the array has room for every point the host reported,
// the usable ones fill it from the start and are sorted by group, then by order in the
// group. Only points whose application number, narrowed to 16 bits, is not negative
// get an entry. The group rings point into the arrays, so they are never moved.
#include <stdlib.h>

#include <zel/zelmdi.h>
#include <zel/zelsys.h>

#include "points/points.h"
#include "points/points_private.h"
#include "points/texts_gbk.h"

enum { KZ_S_ATTR_GROUP = 1, KZ_S_ATTR_ORDER = 2 };

// The host calls, log texts and instance fields of one point family.
typedef struct table_family {
  int (*count)(zel_task_t task);
  void *(*iter)(zel_task_t task, int index);
  int (*get_appno)(void *point);
  int (*get_int)(void *point, int which);
  const char *noPointsLine;
  const char *headerLine;
  const char *entryLine;
  kz_s_point_t *kz_s_chan_t::*table;
  int32_t kz_s_chan_t::*length;
} table_family_t;

// Build order: yc, yx, yk, dd.
static const table_family_t kFamilies[] = {
    {zel_yc_ext_count, zel_yc_ext_iter, zel_yc_ext_get_appno, zel_yc_ext_get_int,
     KZ_S_TXT_YC_NO_POINTS, KZ_S_TXT_YC_SORT_HEADER, KZ_S_TXT_YC_SORT_ENTRY,
     &kz_s_chan_t::pYcPoints, &kz_s_chan_t::ycPointNum},
    {zel_yx_ext_count, zel_yx_ext_iter, zel_yx_ext_get_appno, zel_yx_ext_get_int,
     KZ_S_TXT_YX_NO_POINTS, KZ_S_TXT_YX_SORT_HEADER, KZ_S_TXT_YX_SORT_ENTRY,
     &kz_s_chan_t::pYxPoints, &kz_s_chan_t::yxPointNum},
    {zel_yk_ext_count, zel_yk_ext_iter, zel_yk_ext_get_appno, zel_yk_ext_get_int,
     KZ_S_TXT_YK_NO_POINTS, KZ_S_TXT_YK_SORT_HEADER, KZ_S_TXT_YK_SORT_ENTRY,
     &kz_s_chan_t::pYkPoints, &kz_s_chan_t::ykPointNum},
    {zel_dd_ext_count, zel_dd_ext_iter, zel_dd_ext_get_appno, zel_dd_ext_get_int,
     KZ_S_TXT_DD_NO_POINTS, KZ_S_TXT_DD_SORT_HEADER, KZ_S_TXT_DD_SORT_ENTRY,
     &kz_s_chan_t::pDdPoints, &kz_s_chan_t::ddPointNum},
};
enum { KZ_S_FAMILY_COUNT = sizeof kFamilies / sizeof kFamilies[0] };

// Fills `entries` (room for n) with the usable points and returns how many there are.
// The two attributes are asked for only for points that get an entry.
static int32_t pts_fill_entries(const kz_s_chan_t *chan, const table_family_t *f,
                                kz_s_point_t *entries, int n) {
  int32_t filled = 0;
  for (int i = 0; i < n; ++i) {
    void *point = f->iter(chan->pTask, i);
    int16_t appNo = pts_narrow16(f->get_appno(point));
    if (appNo < 0) continue;
    kz_s_point_t *e = &entries[filled++];
    e->int16PtNo = appNo;
    e->GroupNo = pts_narrow16(f->get_int(point, KZ_S_ATTR_GROUP));
    e->OrderInGroup = pts_narrow16(f->get_int(point, KZ_S_ATTR_ORDER));
  }
  return filled;
}

static void pts_log_table(const kz_s_chan_t *chan, const table_family_t *f) {
  const char *name = chan_task_name(chan);
  zel_log_debug(f->headerLine, name, chan->chanNo, chan->devNo);
  const kz_s_point_t *entries = chan->*f->table;
  for (int32_t i = 0; i < chan->*f->length; ++i) {
    zel_log_debug(f->entryLine, name, chan->chanNo, chan->devNo, entries[i].int16PtNo,
                  entries[i].GroupNo, entries[i].OrderInGroup);
  }
}

static void pts_build_table(kz_s_chan_t *chan, const table_family_t *f, int count) {
  if (count <= 0) {
    zel_log_debug(f->noPointsLine, chan_task_name(chan), chan->chanNo, chan->devNo);
    return;
  }
  kz_s_point_t *entries =
      static_cast<kz_s_point_t *>(calloc(static_cast<size_t>(count), sizeof(kz_s_point_t)));
  if (entries == nullptr) return;  // the instance works without this family
  int32_t filled = pts_fill_entries(chan, f, entries, count);
  qsort(entries, static_cast<size_t>(filled), sizeof(kz_s_point_t), kz_s_point_compare);
  chan->*f->table = entries;
  chan->*f->length = filled;
  pts_log_table(chan, f);
}

KZ_S_EXPORT int kz_s_initpoint(kz_s_chan_t *chan) {
  if (!pts_model_ready(chan)) return 0;
  pts_release_tables(chan);
  // All four counts are taken before the first table is built.
  int counts[KZ_S_FAMILY_COUNT];
  for (int f = 0; f < KZ_S_FAMILY_COUNT; ++f) counts[f] = kFamilies[f].count(chan->pTask);
  for (int f = 0; f < KZ_S_FAMILY_COUNT; ++f) pts_build_table(chan, &kFamilies[f], counts[f]);
  return 1;
}

KZ_S_EXPORT int kz_s_point_compare(const void *a, const void *b) {
  if (a == nullptr) return 1;
  if (b == nullptr) return -1;
  const kz_s_point_t *pa = static_cast<const kz_s_point_t *>(a);
  const kz_s_point_t *pb = static_cast<const kz_s_point_t *>(b);
  if (pa->GroupNo != pb->GroupNo) return pa->GroupNo - pb->GroupNo;
  return pa->OrderInGroup - pb->OrderInGroup;
}

KZ_S_EXPORT kz_s_point_t *kz_s_find_yxPoint_by_AppNo(kz_s_chan_t *chan, int16_t appNo) {
  if (chan == nullptr || chan->pYxPoints == nullptr) return nullptr;
  for (int32_t i = 0; i < chan->yxPointNum; ++i) {
    if (chan->pYxPoints[i].int16PtNo == appNo) return &chan->pYxPoints[i];
  }
  return nullptr;
}
