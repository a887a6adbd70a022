// SPDX-License-Identifier: MIT
#include "app/app.h"

KZ_S_EXPORT void kz_s_rxproc(zel_protocol_t *) {}
KZ_S_EXPORT void kz_s_set_protocol_desc(kz_s_chan_t *, char *) {}
