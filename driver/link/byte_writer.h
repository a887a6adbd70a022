// SPDX-License-Identifier: MIT
// Bounded byte writer for the application part of a frame.
//
// Builders write through it so that their code reads like the frame layout and can
// never write past their buffer: a write beyond the capacity is dropped and marks the
// writer as overflowed, and the finisher (link_finish) frames nothing that overflowed
// or outgrew a frame.
#ifndef KZ_S_BYTE_WRITER_H
#define KZ_S_BYTE_WRITER_H

#include <stdint.h>
#include <string.h>

enum { LINK_LEN_FIELD = 2 };  // the application part opens with its 16-bit length

typedef struct link_writer {
  uint8_t *buf;
  int32_t cap;
  int32_t pos;
  uint8_t overflow;
} link_writer_t;

// Clears the buffer and starts behind the two length bytes, which the finisher fills.
static inline link_writer_t link_writer_start(uint8_t *buf, int32_t cap) {
  memset(buf, 0, static_cast<size_t>(cap));
  link_writer_t w = {buf, cap, LINK_LEN_FIELD, 0};
  return w;
}

static inline void link_put_u8(link_writer_t *w, uint8_t v) {
  if (w->pos < w->cap) {
    w->buf[w->pos++] = v;
  } else {
    w->overflow = 1;
  }
}

static inline void link_put_u16le(link_writer_t *w, uint16_t v) {
  link_put_u8(w, static_cast<uint8_t>(v & 0xFF));
  link_put_u8(w, static_cast<uint8_t>(v >> 8));
}

static inline void link_put_u32le(link_writer_t *w, uint32_t v) {
  link_put_u16le(w, static_cast<uint16_t>(v & 0xFFFF));
  link_put_u16le(w, static_cast<uint16_t>(v >> 16));
}

static inline void link_put_zeros(link_writer_t *w, int32_t n) {
  for (int32_t i = 0; i < n; ++i) link_put_u8(w, 0);
}

// Rewrites a byte already written (offset below pos); anything else marks the overflow.
static inline void link_set_u8(link_writer_t *w, int32_t offset, uint8_t v) {
  if (offset >= 0 && offset < w->pos) {
    w->buf[offset] = v;
  } else {
    w->overflow = 1;
  }
}

static inline int32_t link_remaining(const link_writer_t *w) { return w->cap - w->pos; }

#endif  // KZ_S_BYTE_WRITER_H
