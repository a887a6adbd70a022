// SPDX-License-Identifier: MIT
#include "points/points.h"

// Neither function reads or changes the channel, and kz_s_init returns 0.
KZ_S_EXPORT int kz_s_init(kz_s_chan_t *) { return 0; }
KZ_S_EXPORT void kz_s_initconfig(kz_s_chan_t *) {}
