// SPDX-License-Identifier: MIT
// Build of the model index (points/model_index.h).
//
// The index is one zero-filled block. It is sized from the sorted tables and taken
// after them and before the rings, so that a creation that cannot have it fails
// before any ring exists; it is filled once the rings are built, without allocating.
// The node count of a ring is known from its table alone: the ring build starts one
// node per change of group number, passing over group -1, and the fill checks that
// the built ring agrees before the index is marked ready.
#include "points/model_index.h"

#include <stdlib.h>

#include "points/points_private.h"

typedef struct index_ring_def {
  pts_ring_index_t pts_model_index_t::*ring;
  kz_s_point_t *kz_s_chan_t::*table;
  int32_t kz_s_chan_t::*length;
  kz_s_group_t *kz_s_chan_t::*head;
  int32_t positions;
} index_ring_def_t;

static const index_ring_def_t kIndexRings[] = {
    {&pts_model_index_t::yc, &kz_s_chan_t::pYcPoints, &kz_s_chan_t::ycPointNum,
     &kz_s_chan_t::pYcGroupRing, PTS_YC_POSITIONS},
    {&pts_model_index_t::yx, &kz_s_chan_t::pYxPoints, &kz_s_chan_t::yxPointNum,
     &kz_s_chan_t::pYxGroupRing, PTS_YX_POSITIONS},
    {&pts_model_index_t::dd, &kz_s_chan_t::pDdPoints, &kz_s_chan_t::ddPointNum,
     &kz_s_chan_t::pDdGroupRing, PTS_DD_POSITIONS},
};

enum { KZ_S_APPNO_SPACE = 32768 };  // application numbers in a table: 0..32767

// Nodes the ring build will start over a sorted table.
static int32_t count_groups(const kz_s_point_t *t, int32_t n) {
  int32_t groups = 0;
  int16_t last = KZ_S_GROUP_NONE;
  for (int32_t i = 0; i < n; ++i) {
    if (t[i].GroupNo == KZ_S_GROUP_NONE || t[i].GroupNo == last) continue;
    last = t[i].GroupNo;
    ++groups;
  }
  return groups;
}

// Slots of the application-number table: a power of two at least twice the numbers
// it can hold, so that a probe always ends at an empty slot.
static uint32_t appno_slots(int32_t entries) {
  if (entries <= 0) return 0;
  uint32_t want =
      2u * static_cast<uint32_t>(entries < KZ_S_APPNO_SPACE ? entries : KZ_S_APPNO_SPACE);
  uint32_t slots = 1;
  while (slots < want) slots <<= 1;
  return slots;
}

// Reserves `bytes` at `align` in the block and returns its offset.
static size_t take(size_t *end, size_t bytes, size_t align) {
  size_t at = (*end + align - 1) / align * align;
  *end = at + bytes;
  return at;
}

// Places the arrays behind the header, from the counts in `ix`; with a base, points
// the index's arrays at their places. Returns the block size.
static size_t layout(pts_model_index_t *ix, uint8_t *base) {
  size_t end = sizeof(pts_model_index_t);
  uint32_t hashSlots = ix->yxAppNoMask == 0 ? 0 : ix->yxAppNoMask + 1;
  size_t hashAt = take(&end, hashSlots * sizeof(int32_t), alignof(int32_t));
  if (base != nullptr)
    ix->yxAppNoSlots = hashSlots == 0 ? nullptr : reinterpret_cast<int32_t *>(base + hashAt);
  size_t walkAt = take(&end, static_cast<size_t>(ix->yx.nodeCount), 1);
  if (base != nullptr) ix->yxWalkBits = base + walkAt;
  for (const index_ring_def_t &d : kIndexRings) {
    pts_ring_index_t *ri = &(ix->*d.ring);
    size_t n = static_cast<size_t>(ri->nodeCount), e = static_cast<size_t>(ri->entries);
    size_t nodesAt = take(&end, n * sizeof(kz_s_group_t *), alignof(kz_s_group_t *));
    size_t ofEntryAt = take(&end, e * sizeof(uint16_t), alignof(uint16_t));
    size_t slotsAt = take(&end, n * static_cast<size_t>(ri->positions), 1);
    if (base == nullptr) continue;
    ri->nodes = reinterpret_cast<kz_s_group_t **>(base + nodesAt);
    ri->nodeOfEntry = reinterpret_cast<uint16_t *>(base + ofEntryAt);
    ri->slots = base + slotsAt;
  }
  return end;
}

int pts_index_reserve(kz_s_chan_t *chan) {
  pts_release_index(chan);
  pts_model_index_t plan;
  memset(&plan, 0, sizeof plan);
  for (const index_ring_def_t &d : kIndexRings) {
    pts_ring_index_t *ri = &(plan.*d.ring);
    ri->table = chan->*d.table;
    ri->entries = ri->table != nullptr ? chan->*d.length : 0;
    ri->nodeCount = count_groups(ri->table, ri->entries);
    ri->positions = d.positions;
  }
  uint32_t hashSlots = appno_slots(plan.yx.entries);
  plan.yxAppNoMask = hashSlots == 0 ? 0 : hashSlots - 1;
  size_t bytes = layout(&plan, nullptr);
  uint8_t *block = static_cast<uint8_t *>(calloc(1, bytes));
  if (block == nullptr) return 0;
  pts_model_index_t *ix = reinterpret_cast<pts_model_index_t *>(block);
  memcpy(ix, &plan, sizeof plan);
  ix->bytes = bytes;
  layout(ix, block);
  chan->pModelIndex = ix;
  return 1;
}

// Entries and position slots of node k; 0 when the node does not lie where the
// table says it must.
static int index_node(pts_ring_index_t *ri, int32_t k, kz_s_group_t *node) {
  intptr_t first = node->pFirst - ri->table;
  if (node->pFirst < ri->table || node->iPointNum < 1 || first + node->iPointNum > ri->entries)
    return 0;
  ri->nodes[k] = node;
  for (int32_t i = 0; i < node->iPointNum; ++i)
    ri->nodeOfEntry[first + i] = static_cast<uint16_t>(k);
  pts_search_positions(node, ri->positions,
                       ri->slots + static_cast<size_t>(k) * static_cast<size_t>(ri->positions));
  return 1;
}

// Walks the ring once; 0 when it does not have the nodes the table promised.
static int index_ring(pts_ring_index_t *ri, kz_s_group_t *head) {
  memset(ri->nodeOfEntry, 0xFF, static_cast<size_t>(ri->entries) * sizeof(uint16_t));
  memset(ri->slots, KZ_S_INDEX_NO_ENTRY,
         static_cast<size_t>(ri->nodeCount) * static_cast<size_t>(ri->positions));
  int32_t k = 0;
  for (kz_s_group_t *node = head; node != nullptr; ++k) {
    if (k >= ri->nodeCount || index_node(ri, k, node) == 0) return 0;
    node = node->pNext;
    if (node == head) node = nullptr;
  }
  return k == ri->nodeCount ? 1 : 0;
}

// Group numbers 0..255 to teleindication nodes, the walk of each node, and application
// numbers to the first teleindication entry that carries them.
static void index_yx_numbers(pts_model_index_t *ix) {
  memset(ix->yxNodeByNo, 0xFF, sizeof ix->yxNodeByNo);
  for (int32_t k = 0; k < ix->yx.nodeCount; ++k) {
    ix->yxWalkBits[k] = pts_walk_bits(ix->yx.nodes[k]);
    int16_t g = pts_group_no(ix->yx.nodes[k]);
    if (g >= 0 && g < KZ_S_INDEX_GROUP_NOS && ix->yxNodeByNo[g] == KZ_S_INDEX_NO_NODE)
      ix->yxNodeByNo[g] = static_cast<uint16_t>(k);
  }
  if (ix->yxAppNoSlots == nullptr) return;
  for (int32_t i = 0; i < ix->yx.entries; ++i) {
    int16_t appNo = ix->yx.table[i].int16PtNo;
    uint32_t s = pts_index_appno_slot(appNo, ix->yxAppNoMask);
    while (ix->yxAppNoSlots[s] != 0 && ix->yx.table[ix->yxAppNoSlots[s] - 1].int16PtNo != appNo)
      s = (s + 1) & ix->yxAppNoMask;
    if (ix->yxAppNoSlots[s] == 0) ix->yxAppNoSlots[s] = i + 1;
  }
}

void pts_index_fill(kz_s_chan_t *chan) {
  pts_model_index_t *ix = chan->pModelIndex;
  if (ix == nullptr) return;
  ix->bReady = 0;
  for (const index_ring_def_t &d : kIndexRings) {
    pts_ring_index_t *ri = &(ix->*d.ring);
    if (ri->table != chan->*d.table || index_ring(ri, chan->*d.head) == 0) return;
  }
  index_yx_numbers(ix);
  ix->bReady = 1;
}
