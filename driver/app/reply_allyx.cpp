// SPDX-License-Identifier: MIT
// All-teleindication reply (0xA3): header (5) and one status byte for each of the
// teleindication groups 0..193, in group order; n = 199 always.
//
// The status byte comes from the walk over the group's entries (pts_walk_bits), which
// differs on purpose from the position search of the telemetry reply.
#include "app/reply_parts.h"

enum {
  KZ_S_ALLYX_GROUPS = 194,  // groups 0..193
  APP_YX_FULL_WALK = 0xFF,  // a walk that visits all eight positions
};

// The status byte of a walk: the entry visited at position j gives bit j.
static inline uint8_t yx_status_of_walk(zel_task_t task, const kz_s_point_t *p, uint8_t bits) {
  uint8_t status = 0;
  for (int j = 0; j < APP_YX_GROUP_BITS; ++j) {
    if ((bits >> j & 1u) == 0) continue;
    status = static_cast<uint8_t>(status | (app_yx_state(task, p->int16PtNo) << j));
    ++p;
  }
  return status;
}

KZ_S_EXPORT void kz_s_app_tx_allyx(kz_s_chan_t *chan) {
  if (chan == nullptr) return;
  link_writer_t w = app_reply_begin(chan, FC_ALL_YX);
  uint8_t spare[KZ_S_ALLYX_GROUPS];
  uint8_t *out = link_reserve(&w, KZ_S_ALLYX_GROUPS);
  if (out == nullptr) out = spare;
  const zel_task_t task = chan->pTask;
  const pts_yx_walks_t walks = pts_yx_walks_of(chan);
  for (int16_t no = 0; no < KZ_S_ALLYX_GROUPS; ++no) {
    uint8_t bits = 0;
    const kz_s_point_t *first = pts_yx_walk_of(&walks, no, &bits);
    if (first == nullptr) {
      out[no] = 0;
    } else if (bits == APP_YX_FULL_WALK) {  // the common group: positions 0 to 7 in order
      out[no] = yx_status_of_walk(task, first, APP_YX_FULL_WALK);
    } else {
      out[no] = yx_status_of_walk(task, first, bits);
    }
  }
  link_finish(chan, &w);
}
