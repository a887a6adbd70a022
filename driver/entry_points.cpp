// SPDX-License-Identifier: MIT
#include "driver/kz_s_chan.h"

// Creation always yields a null handle, the loop answers 1, and reset and free do nothing.
KZ_S_EXPORT zel_protocol_t *zel_protocol_create(void *, void *, void *) { return nullptr; }
KZ_S_EXPORT int zel_protocol_loop(zel_protocol_t *) { return 1; }
KZ_S_EXPORT void zel_protocol_reset(zel_protocol_t *, int) {}
KZ_S_EXPORT void zel_protocol_free(zel_protocol_t *) {}
