// SPDX-License-Identifier: MIT
// Look-ups over the point model, built at creation beside the tables and rings, that
// let the replies find in constant time what the searches over tables and rings find:
// the node of a teleindication group number, the node of a table entry, the first entry
// of a group at a position, and the first teleindication entry of an application
// number. Tables and rings stay as they are; the index only points into them.
//
// Invariants once built (bReady set; it is set only when every part is complete):
// - `nodes` holds the ring's nodes in ring order from the head; `nodeOfEntry[i]` is the
//   ordinal of the node that counts table entry i, KZ_S_INDEX_NO_NODE for entries of
//   group -1.
// - `slots[k * positions + o]` is the offset from node k's pFirst of the first entry at
//   position o among the node's first (uint8)iPointNum entries, the same entry the
//   linear search of a group finds; KZ_S_INDEX_NO_ENTRY when there is none.
// - `yxNodeByNo[g]` is the ordinal of the teleindication node of group g (0..255);
//   `yxWalkBits[k]` is the all-teleindication walk of teleindication node k.
// - The application-number table holds, for every number in the teleindication table,
//   1 + the table index of its first entry in table order.
// A look-up answers only for the tables and nodes it was built over; for anything else
// (an instance built without it) the caller falls back to the search.
#ifndef KZ_S_MODEL_INDEX_H
#define KZ_S_MODEL_INDEX_H

#include "points/points.h"

enum {
  KZ_S_INDEX_NO_NODE = PTS_NO_NODE,
  KZ_S_INDEX_NO_ENTRY = PTS_NO_SLOT,
  KZ_S_INDEX_GROUP_NOS = 256,  // teleindication group numbers with a direct slot
};

typedef struct pts_ring_index {
  const kz_s_point_t *table;
  int32_t entries;  // table length
  int32_t nodeCount;
  int32_t positions;
  kz_s_group_t **nodes;
  uint16_t *nodeOfEntry;
  uint8_t *slots;
} pts_ring_index_t;

typedef struct pts_model_index {
  pts_ring_index_t yc;
  pts_ring_index_t yx;
  pts_ring_index_t dd;
  uint16_t yxNodeByNo[KZ_S_INDEX_GROUP_NOS];
  uint8_t *yxWalkBits;    // per teleindication node, its pts_walk_bits
  int32_t *yxAppNoSlots;  // open addressing, linear probing; 0: empty
  uint32_t yxAppNoMask;   // slot count - 1; the count is a power of two
  size_t bytes;           // the whole block, as allocated
  uint8_t bReady;
} pts_model_index_t;

// The index of an instance, when it is complete and was built over the instance's
// current teleindication table; null otherwise.
static inline const pts_model_index_t *pts_model_index_of(const kz_s_chan_t *c) {
  const pts_model_index_t *ix = c->pModelIndex;
  if (ix == nullptr || ix->bReady != 1 || ix->yx.table != c->pYxPoints ||
      ix->yx.entries != c->yxPointNum)
    return nullptr;
  return ix;
}

// The index of p in the ring's table, or -1 when p is not one of its entries.
static inline int32_t pts_index_entry_no(const pts_ring_index_t *ri, const kz_s_point_t *p) {
  uintptr_t off = reinterpret_cast<uintptr_t>(p) - reinterpret_cast<uintptr_t>(ri->table);
  uintptr_t i = off / sizeof(kz_s_point_t);
  if (p == nullptr || i >= static_cast<uintptr_t>(ri->entries) || ri->table + i != p) return -1;
  return static_cast<int32_t>(i);
}

// The ordinal of node g in the ring index, or -1 when the index does not cover g.
static inline int32_t pts_index_ordinal(const pts_ring_index_t *ri, const kz_s_group_t *g) {
  int32_t i = g != nullptr ? pts_index_entry_no(ri, g->pFirst) : -1;
  if (i < 0) return -1;
  uint16_t k = ri->nodeOfEntry[i];
  if (k == KZ_S_INDEX_NO_NODE || ri->nodes[k] != g) return -1;
  return k;
}

// The first entry of node k at `order` (0 <= order < positions), or null.
static inline const kz_s_point_t *pts_index_entry_at(const pts_ring_index_t *ri, int32_t k,
                                                     int order) {
  uint8_t o = ri->slots[static_cast<size_t>(k) * static_cast<size_t>(ri->positions) +
                        static_cast<size_t>(order)];
  return o == KZ_S_INDEX_NO_ENTRY ? nullptr : ri->nodes[k]->pFirst + o;
}

// The node that counts entry p of the indexed table (null for group -1). `*known` is
// cleared when p is not an entry of that table.
static inline kz_s_group_t *pts_index_node_of(const pts_ring_index_t *ri, const kz_s_point_t *p,
                                              int *known) {
  int32_t i = pts_index_entry_no(ri, p);
  *known = i >= 0 ? 1 : 0;
  if (i < 0 || ri->nodeOfEntry[i] == KZ_S_INDEX_NO_NODE) return nullptr;
  return ri->nodes[ri->nodeOfEntry[i]];
}

// Slot of an application number in the hashed table (Fibonacci hashing).
static inline uint32_t pts_index_appno_slot(int16_t appNo, uint32_t mask) {
  return (static_cast<uint32_t>(appNo) * 2654435769u >> 16) & mask;
}

// The first teleindication entry of the application number, as the table search finds
// it, or null. The table holds no negative numbers, so a negative one finds nothing.
static inline const kz_s_point_t *pts_index_yx_entry(const pts_model_index_t *ix, int16_t appNo) {
  const int32_t *slots = ix->yxAppNoSlots;
  if (slots == nullptr) return nullptr;
  for (uint32_t s = pts_index_appno_slot(appNo, ix->yxAppNoMask);; s = (s + 1) & ix->yxAppNoMask) {
    int32_t v = slots[s];
    if (v == 0) return nullptr;
    const kz_s_point_t *p = &ix->yx.table[v - 1];
    if (p->int16PtNo == appNo) return p;
  }
}

// The teleindication node of group g (0..255), or null.
static inline kz_s_group_t *pts_index_yx_group(const pts_model_index_t *ix, int16_t g) {
  uint16_t k = ix->yxNodeByNo[static_cast<uint8_t>(g)];
  return k == KZ_S_INDEX_NO_NODE ? nullptr : ix->yx.nodes[k];
}

#endif  // KZ_S_MODEL_INDEX_H
