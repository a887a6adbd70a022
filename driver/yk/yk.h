// SPDX-License-Identifier: MIT
// Telecontrol: select, execute and cancel requests, supervision of the host command
// with its two timers, and the three confirmation frames.
#ifndef KZ_S_YK_H
#define KZ_S_YK_H

#include "instance/kz_s_chan.h"

enum {
  YK_ACTION_CLOSE = 0xCC,
  YK_ACTION_OPEN = 0x33,
  YK_OP_SELECT = 1,
  YK_OP_EXECUTE = 2,
  YK_OP_CANCEL = 3,
  YK_RESULT_NEGATIVE = 0,
  YK_RESULT_POSITIVE = 1,
};

// Handles the telecontrol request at rxBuf[0] (function code in byFuncCode).
KZ_S_EXPORT void kz_s_DoYk(kz_s_chan_t *chan);
// One supervision pass: acknowledgement, life cycle, stage rules, response time-out.
KZ_S_EXPORT void kz_s_CheckYkContext(kz_s_chan_t *chan);

// Confirmation builders: frame into txBuf; 1 when a frame was built.
KZ_S_EXPORT int kz_s_app_tx_yksel_conf(kz_s_chan_t *chan, uint8_t ykNo, uint8_t action,
                                       uint8_t result);
KZ_S_EXPORT int kz_s_app_tx_ykcancel_conf(kz_s_chan_t *chan, uint8_t ykNo, uint8_t action,
                                          uint8_t result);
KZ_S_EXPORT int kz_s_app_tx_ykexe_conf(kz_s_chan_t *chan, uint8_t ykNo, uint8_t action,
                                       uint8_t result);

#endif  // KZ_S_YK_H
