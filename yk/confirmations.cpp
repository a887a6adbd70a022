// SPDX-License-Identifier: MIT
#include "yk/yk.h"

// Confirmation callbacks that ignore the channel and their three byte arguments and return 0 at
// once.
KZ_S_EXPORT int kz_s_app_tx_yksel_conf(kz_s_chan_t *, uint8_t, uint8_t, uint8_t) { return 0; }
KZ_S_EXPORT int kz_s_app_tx_ykcancel_conf(kz_s_chan_t *, uint8_t, uint8_t, uint8_t) { return 0; }
KZ_S_EXPORT int kz_s_app_tx_ykexe_conf(kz_s_chan_t *, uint8_t, uint8_t, uint8_t) { return 0; }
