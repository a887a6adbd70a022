// SPDX-License-Identifier: MIT
// Time-sync reply (0xA0): header and the host's date and time at the moment of
// building, one byte each for year - 2000, month, day, hour, minute and second. The
// request's own date bytes play no part: the driver sets no clock.
#include "app/reply_parts.h"

static uint8_t low8(int32_t v) { return static_cast<uint8_t>(v & 0xFF); }

KZ_S_EXPORT void kz_s_app_tx_sync_time(kz_s_chan_t *chan) {
  if (chan == nullptr) return;
  uint8_t buf[KZ_S_REPLY_BUF_SIZE];
  link_writer_t w = app_reply_begin(chan, buf, FC_TIME_SYNC);
  zel_datetime_t now = {};
  zel_get_datetime(&now);
  link_put_u8(&w, app_year_byte(now.iYear));
  link_put_u8(&w, low8(now.iMonth));
  link_put_u8(&w, low8(now.iDay));
  link_put_u8(&w, low8(now.iHour));
  link_put_u8(&w, low8(now.iMinute));
  link_put_u8(&w, low8(now.iSecond));
  link_finish(chan, &w);
}
