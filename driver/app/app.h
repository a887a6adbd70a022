// SPDX-License-Identifier: MIT
// Application layer: request validation and dispatch, reply selection and the reply
// builders. Every builder assembles its application part in a local buffer and hands
// it to link_finish; none allocates.
#ifndef KZ_S_APP_H
#define KZ_S_APP_H

#include "instance/kz_s_chan.h"
#include "link/func_codes.h"

enum {
  KZ_S_REPLY_HEADER_LEN = 5,  // length (2), function code, address, SOE flag
};

// Validates the frame at rxBuf[0], describes it in szDesc and dispatches it.
KZ_S_EXPORT void kz_s_rxproc(zel_protocol_t *h);
// The same for an instance known to exist.
void app_receive(kz_s_chan_t *c);
// Writes the description of the function code at rxBuf[4] into dst.
KZ_S_EXPORT void kz_s_set_protocol_desc(kz_s_chan_t *chan, char *dst);

// Picks the reply for byFuncCode, describes it in szDesc and builds it into txBuf.
KZ_S_EXPORT void kz_s_app_txproc(kz_s_chan_t *chan);

KZ_S_EXPORT void kz_s_app_tx_sync_time(kz_s_chan_t *chan);
KZ_S_EXPORT void kz_s_app_tx_null_msg(kz_s_chan_t *chan);
KZ_S_EXPORT void kz_s_app_tx_yc_and_chgyx(kz_s_chan_t *chan);
KZ_S_EXPORT void kz_s_app_tx_allyx(kz_s_chan_t *chan);
KZ_S_EXPORT void kz_s_app_tx_dd(kz_s_chan_t *chan);
KZ_S_EXPORT void kz_s_app_tx_soe_ex(kz_s_chan_t *chan);

// Year byte of a date: the year less 2000, modulo 256 (2026 gives 0x1A).
static inline uint8_t app_year_byte(int32_t year) {
  return static_cast<uint8_t>((static_cast<uint32_t>(year) + 48u) & 0xFFu);
}

#endif  // KZ_S_APP_H
