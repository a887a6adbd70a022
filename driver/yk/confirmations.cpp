// SPDX-License-Identifier: MIT
// Telecontrol confirmation frames.
//
// Application part: LEN (2, little-endian), the builder's own function code, byAddr,
// bSoePending, telecontrol number, the action byte (select only), result (1 positive,
// 0 negative). bSoePending is whatever the transmit pass last set, so a confirmation
// built in the receive half carries the previous pass's value. Framing replaces any
// frame already in txBuf: the last confirmation built in a pass is the one sent.
#include "link/link.h"
#include "yk/yk.h"

static int yk_build_conf(kz_s_chan_t *c, uint8_t fc, uint8_t ykNo, const uint8_t *action,
                         uint8_t result) {
  if (c == nullptr) return 0;
  link_writer_t w = link_frame_writer(c);
  uint8_t *at = link_reserve(&w, action != nullptr ? 6 : 5);
  if (at == nullptr) return 0;
  *at++ = fc;
  *at++ = c->byAddr;
  *at++ = c->bSoePending;
  *at++ = ykNo;
  if (action != nullptr) *at++ = *action;
  *at = result;
  return link_finish(c, &w);
}

KZ_S_EXPORT int kz_s_app_tx_yksel_conf(kz_s_chan_t *chan, uint8_t ykNo, uint8_t action,
                                       uint8_t result) {
  return yk_build_conf(chan, FC_YK_SEL, ykNo, &action, result);
}

KZ_S_EXPORT int kz_s_app_tx_ykcancel_conf(kz_s_chan_t *chan, uint8_t ykNo, uint8_t,
                                          uint8_t result) {
  return yk_build_conf(chan, FC_YK_CANCEL, ykNo, nullptr, result);
}

KZ_S_EXPORT int kz_s_app_tx_ykexe_conf(kz_s_chan_t *chan, uint8_t ykNo, uint8_t, uint8_t result) {
  return yk_build_conf(chan, FC_YK_EXE, ykNo, nullptr, result);
}
