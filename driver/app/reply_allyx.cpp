// SPDX-License-Identifier: MIT
// All-teleindication reply (0xA3): header (5) and one status byte for each of the
// teleindication groups 0..193, in group order; n = 199 always.
//
// The status byte comes from the walk over the group's entries (pts_walk_bits), which
// differs on purpose from the position search of the telemetry reply.
#include "app/reply_parts.h"

enum {
  KZ_S_ALLYX_GROUPS = 194,  // groups 0..193
};

KZ_S_EXPORT void kz_s_app_tx_allyx(kz_s_chan_t *chan) {
  if (chan == nullptr) return;
  link_writer_t w = app_reply_begin(chan, FC_ALL_YX);
  uint8_t spare[KZ_S_ALLYX_GROUPS];
  uint8_t *out = link_reserve_or(&w, KZ_S_ALLYX_GROUPS, spare);
  const zel_task_t task = chan->pTask;
  const pts_lookups_t lk = pts_lookups_of(chan);
  for (int16_t no = 0; no < KZ_S_ALLYX_GROUPS; ++no) {
    uint8_t bits = 0;
    const kz_s_point_t *first = pts_yx_walk_of(&lk, no, &bits);
    if (first == nullptr) {
      out[no] = 0;
    } else if (bits == PTS_WALK_IN_ORDER) {  // the common group: positions 0 to 7 in order
      out[no] = app_yx_status_of_walk(task, first, PTS_WALK_IN_ORDER);
    } else {
      out[no] = app_yx_status_of_walk(task, first, bits);
    }
  }
  link_finish(chan, &w);
}
