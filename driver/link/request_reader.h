// SPDX-License-Identifier: MIT
// Reader over a received frame: the length field is read here and nowhere else, and a
// read that passes it fails instead of reaching bytes the frame does not hold.
//
// A frame at `frame` carries, from offset 2, its length L (counting the length field,
// function code, address and the L - 4 data bytes), so data byte i stands at offset
// 6 + i and exists only while i < L - 4.
#ifndef KZ_S_REQUEST_READER_H
#define KZ_S_REQUEST_READER_H

#include <stdint.h>

enum {
  LINK_OFF_LEN = 2,
  LINK_OFF_FC = 4,
  LINK_OFF_ADDR = 5,
  LINK_OFF_DATA = 6,
  LINK_HEAD_LEN = 4,  // the length counted before the data: length field, code, address
};

typedef struct link_request {
  const uint8_t *frame;  // the frame from its first sync byte
  int32_t len;           // its length field
} link_request_t;

// A 16-bit little-endian field of the frame, read byte by byte: the same value on a
// processor of either byte order and from any address.
static inline uint16_t link_load_u16le(const uint8_t *at) {
  return static_cast<uint16_t>(at[0] | (at[1] << 8));
}

// The length field of the frame whose header (sync, length) stands at `frame`.
static inline int32_t link_frame_len(const uint8_t *frame) {
  return link_load_u16le(frame + LINK_OFF_LEN);
}

static inline link_request_t link_request_of(const uint8_t *frame) {
  link_request_t r = {frame, link_frame_len(frame)};
  return r;
}

// Function code and address: present in every frame the finder accepts (L >= 4).
static inline uint8_t link_req_fc(const link_request_t *r) { return r->frame[LINK_OFF_FC]; }
static inline uint8_t link_req_addr(const link_request_t *r) { return r->frame[LINK_OFF_ADDR]; }

// Data byte i into *v; 0 (and *v untouched) when the frame does not carry it.
static inline int link_req_data(const link_request_t *r, int32_t i, uint8_t *v) {
  if (i < 0 || i >= r->len - LINK_HEAD_LEN) return 0;
  *v = r->frame[LINK_OFF_DATA + i];
  return 1;
}

#endif  // KZ_S_REQUEST_READER_H
