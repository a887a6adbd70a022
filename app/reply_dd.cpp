// SPDX-License-Identifier: MIT
#include "app/app.h"

KZ_S_EXPORT void kz_s_app_tx_dd(kz_s_chan_t *) {}
