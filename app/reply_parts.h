// SPDX-License-Identifier: MIT
// Pieces shared by the data reply builders: the common header, the in-group position
// search and the valid value found by it, reading a teleindication state, finding the
// table entry of a host yx number and its group, and the missing-group error line.
// Where the instance has its model index, the searches are answered through it; the
// results, and so the replies and the host calls made for them, are the same.
//
// Every builder assembles its application part in a local buffer of
// KZ_S_REPLY_BUF_SIZE bytes through the bounded writer; the caps each builder keeps
// make the part fit one frame (at most KZ_S_MAX_APP_LEN bytes).
#ifndef KZ_S_REPLY_PARTS_H
#define KZ_S_REPLY_PARTS_H

#include <zel/zelmdi.h>
#include <zel/zelsys.h>

#include "app/app.h"
#include "app/texts_gbk.h"
#include "link/byte_writer.h"
#include "link/link.h"
#include "points/model_index.h"
#include "points/points.h"

enum {
  KZ_S_YX_GROUP_BITS = 8,  // positions 0..7 of a teleindication group in a status byte
  KZ_S_GROUP_MARKS = 256,  // group numbers that fit the one-byte group field
};

// Clears the buffer and writes function code, address and SOE flag; the writer then
// stands at offset 5.
static inline kz_s_writer_t kz_s_reply_begin(const kz_s_chan_t *c, uint8_t *buf, uint8_t fc) {
  kz_s_writer_t w = kz_s_writer_start(buf, KZ_S_REPLY_BUF_SIZE);
  kz_s_put_u8(&w, fc);
  kz_s_put_u8(&w, c->byAddr);
  kz_s_put_u8(&w, c->bSoePending);
  return w;
}

// Fills the length field and frames the part into txBuf. A part that outgrew a frame
// is not framed at all (its count would not survive the one-byte size), so no wrong
// frame can reach the line; the builders' caps keep this from happening.
static inline void kz_s_reply_send(kz_s_chan_t *c, kz_s_writer_t *w) {
  int32_t n = kz_s_writer_finish(w);
  if (w->overflow || n > KZ_S_MAX_APP_LEN) return;
  kz_s_link_txproc(c, w->buf, static_cast<uint8_t>(n));
}

// Position search: the first entry of the group at that position, wherever it stands.
// The group's entry count is read as an unsigned 8-bit number, so a group of 256 or
// more entries is searched only over its count modulo 256. The ring's index `ri` (null
// without one) answers the same in constant time for the nodes and positions it covers.
static inline const kz_s_point_t *kz_s_group_entry_at(const kz_s_ring_index_t *ri,
                                                      const kz_s_group_t *g, int order) {
  int32_t k = ri != nullptr ? kz_s_index_ordinal(ri, g) : -1;
  if (k >= 0 && order >= 0 && order < ri->positions) return kz_s_index_entry_at(ri, k, order);
  uint8_t n = static_cast<uint8_t>(g->iPointNum);
  for (uint8_t j = 0; j < n; ++j) {
    if (g->pFirst[j].OrderInGroup == order) return &g->pFirst[j];
  }
  return nullptr;
}

// The ring index of a family of the instance's model index, or null without one.
static inline const kz_s_ring_index_t *kz_s_ring_index_of(
    const kz_s_chan_t *c, kz_s_ring_index_t kz_s_model_index_t::*ring) {
  const kz_s_model_index_t *ix = kz_s_model_index_of(c);
  return ix != nullptr ? &(ix->*ring) : nullptr;
}

typedef void *(*kz_s_value_by_appno_fn)(zel_task_t task, int appno);
typedef int (*kz_s_initflag_fn)(void *h, uint8_t *flag);

// The host's value handle of the group's entry at `order`, when there is one and its
// init flag is exactly 1; null otherwise.
static inline void *kz_s_valid_value_at(const kz_s_chan_t *c, const kz_s_ring_index_t *ri,
                                        const kz_s_group_t *g, int order,
                                        kz_s_value_by_appno_fn by_appno,
                                        kz_s_initflag_fn initflag) {
  const kz_s_point_t *p = kz_s_group_entry_at(ri, g, order);
  if (p == nullptr) return nullptr;
  void *h = by_appno(c->pTask, p->int16PtNo);
  if (h == nullptr) return nullptr;
  uint8_t flag = 0;
  initflag(h, &flag);
  return flag == 1 ? h : nullptr;
}

// 1 when the host reads the point's state as set; 0 without a handle, when the state
// cannot be read, or when it is clear.
static inline uint8_t kz_s_yx_state(const kz_s_chan_t *c, const kz_s_point_t *p) {
  void *h = zel_yx_by_task_appno(c->pTask, p->int16PtNo);
  if (h == nullptr) return 0;
  uint8_t v = 0;
  if (zel_yx_get_bool(h, &v) == 0) return 0;
  return static_cast<uint8_t>(v & 1u);
}

// The teleindication table entry of a yx number carried by a change or SOE record: the
// first entry of its application number, found through the index when there is one.
static inline const kz_s_point_t *kz_s_yx_entry_of_no(kz_s_chan_t *c, int32_t yxNo) {
  int16_t appNo = static_cast<int16_t>(zel_yx_no_to_appno(c->pTask, yxNo));
  const kz_s_model_index_t *ix = kz_s_model_index_of(c);
  return ix != nullptr ? kz_s_index_yx_entry(ix, appNo) : kz_s_find_yxPoint_by_AppNo(c, appNo);
}

// The teleindication node of an entry's group, the one kz_s_find_yxGroupPtr_by_yxGroupNo
// finds for its group number (none for group -1).
static inline const kz_s_group_t *kz_s_yx_group_of(kz_s_chan_t *c, const kz_s_point_t *p) {
  int known = 0;
  const kz_s_model_index_t *ix = kz_s_model_index_of(c);
  const kz_s_group_t *g = ix != nullptr ? kz_s_index_node_of(&ix->yx, p, &known) : nullptr;
  return known == 1 ? g : kz_s_find_yxGroupPtr_by_yxGroupNo(c, p->GroupNo);
}

static inline void kz_s_log_group_missing(const kz_s_chan_t *c) {
  zel_log_error(KZ_S_TXT_GROUP_MISSING, kz_s_task_name(c), c->chanNo, c->devNo);
}

#endif  // KZ_S_REPLY_PARTS_H
