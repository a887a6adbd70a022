// SPDX-License-Identifier: MIT
#include "link/link.h"

// The result is always 0, so checksum_ok accepts only frames ending in two zero bytes.
KZ_S_EXPORT uint16_t MakeCS16(const uint8_t *, int32_t) { return 0; }
KZ_S_EXPORT void kz_s_link_txproc(kz_s_chan_t *, const uint8_t *, uint8_t) {}
