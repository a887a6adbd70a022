// SPDX-License-Identifier: MIT
// Pieces shared by the data reply builders: the common header, the valid value of a
// group's position, reading a teleindication state and the missing-group error line.
//
// Every builder writes its application part through the bounded writer straight into
// txBuf and ends with link_finish; the caps each builder keeps make the part fit one
// frame (at most KZ_S_MAX_APP_LEN bytes). Host calls are made whether or not their
// bytes find room, so the host sees the same calls in every case.
#ifndef KZ_S_REPLY_PARTS_H
#define KZ_S_REPLY_PARTS_H

#include <zel/zelmdi.h>
#include <zel/zelsys.h>

#include "app/app.h"
#include "app/texts_gbk.h"
#include "link/link.h"
#include "points/lookups.h"
#include "points/points.h"

enum {
  APP_YX_GROUP_BITS = 8,  // positions 0..7 of a teleindication group in a status byte
  APP_GROUP_MARKS = 256,  // group numbers that fit the one-byte group field
  APP_DATE_LEN = 6,       // year to second, one byte each
};

// A writer over txBuf with function code, address and SOE flag written; it then stands
// at offset 5.
static inline link_writer_t app_reply_begin(kz_s_chan_t *c, uint8_t fc) {
  link_writer_t w = link_frame_writer(c);
  if (uint8_t *at = link_reserve(&w, 3)) {
    at[0] = fc;
    at[1] = c->byAddr;
    at[2] = c->bSoePending;
  }
  return w;
}

static inline uint8_t app_low8(int32_t v) { return static_cast<uint8_t>(v & 0xFF); }

// Year less 2000, month, day, hour, minute and second, one byte each, into `at`.
static inline void app_store_date(uint8_t *at, const zel_datetime_t *dt) {
  at[0] = app_year_byte(dt->iYear);
  at[1] = app_low8(dt->iMonth);
  at[2] = app_low8(dt->iDay);
  at[3] = app_low8(dt->iHour);
  at[4] = app_low8(dt->iMinute);
  at[5] = app_low8(dt->iSecond);
}

typedef void *(*app_value_by_appno_fn)(zel_task_t task, int appno);
typedef int (*app_initflag_fn)(void *h, uint8_t *flag);

// The host's value handle of the point, when there is one and its init flag is exactly
// 1; null otherwise.
static inline void *app_valid_value(zel_task_t task, int16_t appNo, app_value_by_appno_fn by_appno,
                                    app_initflag_fn initflag) {
  void *h = by_appno(task, appNo);
  if (h == nullptr) return nullptr;
  uint8_t flag = 0;
  initflag(h, &flag);
  return flag == 1 ? h : nullptr;
}

// 1 when the host reads the point's state as set; 0 without a handle, when the state
// cannot be read, or when it is clear.
static inline uint8_t app_yx_state(zel_task_t task, int16_t appNo) {
  void *h = zel_yx_by_task_appno(task, appNo);
  if (h == nullptr) return 0;
  uint8_t v = 0;
  if (zel_yx_get_bool(h, &v) == 0) return 0;
  return static_cast<uint8_t>(v & 1u);
}

// The status byte of a walk (pts_walk_bits) from the group's first entry: the entry
// visited at position j gives bit j. Inline, so that a constant `bits` unrolls.
static inline uint8_t app_yx_status_of_walk(zel_task_t task, const kz_s_point_t *p, uint8_t bits) {
  uint8_t status = 0;
  for (int j = 0; j < APP_YX_GROUP_BITS; ++j) {
    if ((static_cast<unsigned>(bits) >> j & 1u) == 0) continue;
    status = static_cast<uint8_t>(status | (app_yx_state(task, p->int16PtNo) << j));
    ++p;
  }
  return status;
}

// The teleindication table entry of a yx number carried by a change or SOE record: the
// first entry of its application number.
static inline const kz_s_point_t *app_yx_entry_of_no(const pts_lookups_t *lk, int32_t yxNo) {
  return pts_yx_entry_of_appno(lk, static_cast<int16_t>(zel_yx_no_to_appno(lk->chan->pTask, yxNo)));
}

static inline void app_log_group_missing(const kz_s_chan_t *c) {
  zel_log_error(KZ_S_TXT_GROUP_MISSING, chan_task_name(c), c->chanNo, c->devNo);
}

#endif  // KZ_S_REPLY_PARTS_H
