// SPDX-License-Identifier: MIT
// Empty reply: the common header alone, echoing the request's function code. It answers
// every request without a reply of its own (time measurement, settings, unknown codes).
#include "app/reply_parts.h"

KZ_S_EXPORT void kz_s_app_tx_null_msg(kz_s_chan_t *chan) {
  if (chan == nullptr) return;
  link_writer_t w = app_reply_begin(chan, chan->byFuncCode);
  link_finish(chan, &w);
}
