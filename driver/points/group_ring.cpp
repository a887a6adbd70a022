// SPDX-License-Identifier: MIT
// The yc, yx and dd group rings over the sorted point tables, and their lookups.
//
// A built ring is empty (null head) or closed: one node per group number of its table
// except -1, in ascending group number from the head, the last node leading back to the
// head. A node's entries follow its pFirst contiguously, which holds because the table
// is sorted. A build cut short by a failed allocation leaves an open chain attached to
// the instance; creation then fails, so lookups never see it.
#include <stdlib.h>

#include <zel/zelsys.h>

#include "points/points.h"
#include "points/points_private.h"
#include "points/texts_gbk.h"

// A ring, its head field and the table it is built over.
typedef struct pts_ring_def {
  const char *headerLine;
  kz_s_group_t *kz_s_chan_t::*head;
  kz_s_point_t *kz_s_chan_t::*table;
  int32_t kz_s_chan_t::*length;
} pts_ring_def_t;

// Build order: yc, yx, dd. The yk table has no ring.
static const pts_ring_def_t kRings[] = {
    {KZ_S_TXT_YC_RING_HEADER, &kz_s_chan_t::pYcGroupRing, &kz_s_chan_t::pYcPoints,
     &kz_s_chan_t::ycPointNum},
    {KZ_S_TXT_YX_RING_HEADER, &kz_s_chan_t::pYxGroupRing, &kz_s_chan_t::pYxPoints,
     &kz_s_chan_t::yxPointNum},
    {KZ_S_TXT_DD_RING_HEADER, &kz_s_chan_t::pDdGroupRing, &kz_s_chan_t::pDdPoints,
     &kz_s_chan_t::ddPointNum},
};

static void pts_log_ring(const kz_s_chan_t *chan, const pts_ring_def_t *r) {
  const char *name = chan_task_name(chan);
  zel_log_debug(r->headerLine, name, chan->chanNo, chan->devNo);
  const kz_s_group_t *head = chan->*r->head;
  if (head == nullptr) return;
  const kz_s_group_t *node = head;
  do {
    zel_log_debug(KZ_S_TXT_RING_NODE, name, chan->chanNo, chan->devNo, pts_group_no(node),
                  node->iPointNum);
    node = node->pNext;
  } while (node != head);
}

// Every node is attached to the instance as soon as it exists, so that kz_s_free finds
// it even when a later allocation fails.
static int pts_build_ring(kz_s_chan_t *chan, const pts_ring_def_t *r) {
  kz_s_point_t *entries = chan->*r->table;
  int32_t length = chan->*r->length;
  int16_t lastGroup = KZ_S_GROUP_NONE;
  kz_s_group_t *last = nullptr;
  for (int32_t i = 0; i < length; ++i) {
    kz_s_point_t *e = &entries[i];
    if (e->GroupNo == KZ_S_GROUP_NONE) continue;
    if (e->GroupNo == lastGroup) {
      last->iPointNum++;
      continue;
    }
    kz_s_group_t *node = static_cast<kz_s_group_t *>(calloc(1, sizeof(kz_s_group_t)));
    if (node == nullptr) {
      zel_log_error(KZ_S_TXT_RING_ALLOC_FAILED, chan_task_name(chan), chan->chanNo, chan->devNo);
      return 0;
    }
    node->pFirst = e;
    node->iPointNum = 1;
    node->pNext = nullptr;
    lastGroup = e->GroupNo;
    if (last == nullptr) {
      chan->*r->head = node;
    } else {
      last->pNext = node;
    }
    last = node;
  }
  if (last != nullptr) last->pNext = chan->*r->head;
  pts_log_ring(chan, r);
  return 1;
}

KZ_S_EXPORT int kz_s_initgroup(kz_s_chan_t *chan) {
  if (!pts_model_ready(chan)) return 0;
  for (const pts_ring_def_t &r : kRings) {
    if (pts_build_ring(chan, &r) == 0) return 0;
  }
  return 1;
}

// The node of group g, searched once round the ring from `start`; null if none.
static kz_s_group_t *pts_find_from(kz_s_group_t *start, int16_t g) {
  kz_s_group_t *node = start;
  while (node != nullptr) {
    if (pts_group_no(node) == g) return node;
    node = node->pNext;
    if (node == start) break;
  }
  return nullptr;
}

// Starting at the current selection makes a request for the same or the next group a
// one- or two-step search. A miss leaves the selection alone.
static int pts_select_group(kz_s_group_t **selection, kz_s_group_t *head, int16_t g) {
  kz_s_group_t *found = pts_find_from(*selection != nullptr ? *selection : head, g);
  if (found == nullptr) return 0;
  *selection = found;
  return 1;
}

KZ_S_EXPORT int kz_s_find_ycGroupPtr_by_ycGroupNo(kz_s_chan_t *chan, int16_t groupNo) {
  if (chan == nullptr) return 0;
  return pts_select_group(&chan->pYcGroup, chan->pYcGroupRing, groupNo);
}

KZ_S_EXPORT int kz_s_find_ddGroupPtr_by_ddGroupNo(kz_s_chan_t *chan, int16_t groupNo) {
  if (chan == nullptr) return 0;
  return pts_select_group(&chan->pDdGroup, chan->pDdGroupRing, groupNo);
}

KZ_S_EXPORT kz_s_group_t *kz_s_find_yxGroupPtr_by_yxGroupNo(kz_s_chan_t *chan, int16_t groupNo) {
  if (chan == nullptr) return nullptr;
  return pts_find_from(chan->pYxGroupRing, groupNo);
}

KZ_S_EXPORT kz_s_group_t *kz_s_find_yxPoint_by_yxAppNo(kz_s_chan_t *chan, int16_t groupNo) {
  return kz_s_find_yxGroupPtr_by_yxGroupNo(chan, groupNo);
}
