// SPDX-License-Identifier: MIT
// Time-sync reply (0xA0): header and the host's date and time at the moment of
// building, one byte each for year - 2000, month, day, hour, minute and second. The
// request's own date bytes play no part: the driver sets no clock.
#include "app/reply_parts.h"

KZ_S_EXPORT void kz_s_app_tx_sync_time(kz_s_chan_t *chan) {
  if (chan == nullptr) return;
  link_writer_t w = app_reply_begin(chan, FC_TIME_SYNC);
  zel_datetime_t now = {};
  zel_get_datetime(&now);
  if (uint8_t *at = link_reserve(&w, APP_DATE_LEN)) app_store_date(at, &now);
  link_finish(chan, &w);
}
