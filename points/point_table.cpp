// SPDX-License-Identifier: MIT
#include "points/points.h"

// No argument is read: set-up returns 0, any two points compare equal, look-ups give null.
KZ_S_EXPORT int kz_s_initpoint(kz_s_chan_t *) { return 0; }
KZ_S_EXPORT int kz_s_point_compare(const void *, const void *) { return 0; }
KZ_S_EXPORT kz_s_point_t *kz_s_find_yxPoint_by_AppNo(kz_s_chan_t *, int16_t) { return nullptr; }
