// SPDX-License-Identifier: MIT
#include "link/link.h"

// Neither step reads its handle, so a null one is accepted.
KZ_S_EXPORT void protocol_cmd(zel_protocol_t *) {}
KZ_S_EXPORT void protocol_tx(zel_protocol_t *) {}
