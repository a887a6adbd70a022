// SPDX-License-Identifier: MIT
#include "points/points.h"

KZ_S_EXPORT void kz_s_free(kz_s_chan_t *) {}
