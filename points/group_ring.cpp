// SPDX-License-Identifier: MIT
#include "points/points.h"

// Group set-up and look-ups that leave the channel untouched: set-up and the yc and dd selections
// return 0, the yx look-ups null.
KZ_S_EXPORT int kz_s_initgroup(kz_s_chan_t *) { return 0; }
KZ_S_EXPORT int kz_s_find_ycGroupPtr_by_ycGroupNo(kz_s_chan_t *, int16_t) { return 0; }
KZ_S_EXPORT int kz_s_find_ddGroupPtr_by_ddGroupNo(kz_s_chan_t *, int16_t) { return 0; }
KZ_S_EXPORT kz_s_group_t *kz_s_find_yxGroupPtr_by_yxGroupNo(kz_s_chan_t *, int16_t) { return nullptr; }
KZ_S_EXPORT kz_s_group_t *kz_s_find_yxPoint_by_yxAppNo(kz_s_chan_t *, int16_t) { return nullptr; }
