// SPDX-License-Identifier: MIT
// The look-ups of points.h: through the model index where the instance has a complete
// one built over its current tables, else by the searches over tables and rings.
#include "points/model_index.h"
#include "points/points.h"

// Fetches the model index anew on each look-up and picks the family's ring index from it. Where
// the index does not know a group or its point, the rings are searched after all. Results point
// into the index, tables, rings or caller's scratch.
static const pts_ring_index_t *ring_of(const pts_model_index_t *ix, pts_family_t family) {
  switch (family) {
    case PTS_YC:
      return &ix->yc;
    case PTS_YX:
      return &ix->yx;
    case PTS_DD:
      return &ix->dd;
  }
  return nullptr;
}

// scratch must hold pts_positions_in(family) bytes and outlive the result, whose slots may point
// to it.
pts_positions_t pts_positions_of(const kz_s_chan_t *chan, pts_family_t family,
                                 const kz_s_group_t *g, uint8_t *scratch) {
  pts_positions_t gp = {g->pFirst, scratch};
  const pts_model_index_t *ix = pts_model_index_of(chan);
  const pts_ring_index_t *ri = ix != nullptr ? ring_of(ix, family) : nullptr;
  int32_t k = ri != nullptr ? pts_index_ordinal(ri, g) : -1;
  if (k >= 0) {
    // Rows lie end to end: with 8 positions per group, ordinal 2 starts at slot 16.
    gp.slots = ri->slots + static_cast<size_t>(k) * static_cast<size_t>(ri->positions);
    return gp;
  }
  int32_t positions = pts_positions_in(family);
  memset(scratch, PTS_NO_SLOT, static_cast<size_t>(positions));
  pts_search_positions(g, positions, scratch);
  return gp;
}

const kz_s_point_t *pts_yx_entry_of_appno(kz_s_chan_t *chan, int16_t appNo) {
  const pts_model_index_t *ix = pts_model_index_of(chan);
  return ix != nullptr ? pts_index_yx_entry(ix, appNo) : kz_s_find_yxPoint_by_AppNo(chan, appNo);
}

const kz_s_group_t *pts_yx_group_of(kz_s_chan_t *chan, const kz_s_point_t *p) {
  int known = 0;
  const pts_model_index_t *ix = pts_model_index_of(chan);
  const kz_s_group_t *g = ix != nullptr ? pts_index_node_of(&ix->yx, p, &known) : nullptr;
  // A known null node is final; only an unknown point is searched for by its group number.
  return known == 1 ? g : kz_s_find_yxGroupPtr_by_yxGroupNo(chan, p->GroupNo);
}

// Without an index the three pointers stay null together.
pts_yx_walks_t pts_yx_walks_of(kz_s_chan_t *chan) {
  pts_yx_walks_t w = {chan, nullptr, nullptr, nullptr};
  const pts_model_index_t *ix = pts_model_index_of(chan);
  if (ix != nullptr) {
    w.nodes = ix->yx.nodes;
    w.nodeByNo = ix->yxNodeByNo;
    w.walkBits = ix->yxWalkBits;
  }
  return w;
}
