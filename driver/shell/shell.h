// SPDX-License-Identifier: MIT
// Driver shell: the three steps of a scheduling pass, which tie the layers together.
// zel_protocol_loop runs them in this order on an open channel (the command step, which
// does nothing, it leaves out).
#ifndef KZ_S_SHELL_H
#define KZ_S_SHELL_H

#include "instance/kz_s_chan.h"

// Receive step: read bytes, find and check at most one frame, hand it to validation.
KZ_S_EXPORT void protocol_rx(zel_protocol_t *h);
// Command step: no action.
KZ_S_EXPORT void protocol_cmd(zel_protocol_t *h);
// Transmit step: SOE indication, telecontrol supervision, confirmation, reply.
KZ_S_EXPORT void protocol_tx(zel_protocol_t *h);

// The receive and transmit steps of a handle whose instance exists: what protocol_rx and
// protocol_tx do once they have checked the handle.
void shell_receive(zel_protocol_t *h, kz_s_chan_t *c);
void shell_transmit(zel_protocol_t *h, kz_s_chan_t *c);

#endif  // KZ_S_SHELL_H
