// SPDX-License-Identifier: MIT
#include "yk/yk.h"

KZ_S_EXPORT void kz_s_CheckYkContext(kz_s_chan_t *) {}
