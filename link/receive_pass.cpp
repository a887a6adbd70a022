// SPDX-License-Identifier: MIT
#include "link/link.h"

KZ_S_EXPORT void protocol_rx(zel_protocol_t *) {}
