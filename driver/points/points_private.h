// SPDX-License-Identifier: MIT
// Helpers shared by the files of the point model; none of them is exported.
#ifndef KZ_S_POINTS_PRIVATE_H
#define KZ_S_POINTS_PRIVATE_H

#include <stdlib.h>

#include "points/points.h"

// Tables and rings are built only for an instance that has its handle (the task name
// for log lines is reached through it) and a non-negative channel number.
static inline int pts_model_ready(const kz_s_chan_t *chan) {
  return chan != nullptr && chan->pProtocol != nullptr && chan->chanNo >= 0;
}

// A host number narrowed to its low 16 bits, read as two's complement.
static inline int16_t pts_narrow16(int v) { return static_cast<int16_t>(v); }

// Releases the four point tables; the rings must already be gone or be released next,
// since their nodes point into the tables.
static inline void pts_release_tables(kz_s_chan_t *chan) {
  kz_s_point_t **tables[] = {&chan->pYcPoints, &chan->pYxPoints, &chan->pYkPoints,
                             &chan->pDdPoints};
  int32_t *lengths[] = {&chan->ycPointNum, &chan->yxPointNum, &chan->ykPointNum, &chan->ddPointNum};
  for (size_t i = 0; i < sizeof tables / sizeof tables[0]; ++i) {
    free(*tables[i]);
    *tables[i] = nullptr;
    *lengths[i] = 0;
  }
}

// The model index: reserved after the tables and before the rings (0 when it cannot be
// allocated), filled once the rings are built, released with them. Not exported.
int pts_index_reserve(kz_s_chan_t *chan);
void pts_index_fill(kz_s_chan_t *chan);

static inline void pts_release_index(kz_s_chan_t *chan) {
  free(chan->pModelIndex);
  chan->pModelIndex = nullptr;
}

#endif  // KZ_S_POINTS_PRIVATE_H
