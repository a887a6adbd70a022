// SPDX-License-Identifier: MIT
// Link layer: frame envelope and checksum, the receive pass and the transmit pass.
//
// Frame: EB 90, length L (16-bit LE, counts itself, function code, address and data),
// function code, address, data, checksum (16-bit LE, MakeCS16 over the L bytes from the
// length field on). The whole frame is L + 4 bytes.
#ifndef KZ_S_LINK_H
#define KZ_S_LINK_H

#include "driver/kz_s_chan.h"

enum {
  KZ_S_SYNC1 = 0xEB,
  KZ_S_SYNC2 = 0x90,
  KZ_S_LEN_MIN = 4,  // length field of a frame without data
};

// Wraps an application part (length field through last data byte, `count` bytes) into
// txBuf with sync bytes and checksum, and sets iTxLen. A part over 251 bytes does not
// fit a frame: it is refused and iTxLen is left 0.
KZ_S_EXPORT void kz_s_link_txproc(kz_s_chan_t *chan, const uint8_t *app, uint8_t count);

// Receive step of a pass: read bytes, find and check at most one frame, dispatch it.
KZ_S_EXPORT void protocol_rx(zel_protocol_t *h);
// Command step of a pass: no action.
KZ_S_EXPORT void protocol_cmd(zel_protocol_t *h);
// Transmit step of a pass: SOE indication, telecontrol supervision, confirmation, reply.
KZ_S_EXPORT void protocol_tx(zel_protocol_t *h);

#endif  // KZ_S_LINK_H
