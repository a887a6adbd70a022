// SPDX-License-Identifier: MIT
// Bounded byte writer for the application part of a frame.
//
// Builders write through it so that their code reads like the frame layout and can
// never write past their buffer: a write beyond the capacity is dropped and marks the
// writer as overflowed, and framing refuses what does not fit a frame anyway.
#ifndef KZ_S_BYTE_WRITER_H
#define KZ_S_BYTE_WRITER_H

#include <stdint.h>
#include <string.h>

typedef struct kz_s_writer {
  uint8_t *buf;
  int32_t cap;
  int32_t pos;
  uint8_t overflow;
} kz_s_writer_t;

// Clears the buffer and starts behind the two length bytes, which are filled last.
static inline kz_s_writer_t kz_s_writer_start(uint8_t *buf, int32_t cap) {
  memset(buf, 0, static_cast<size_t>(cap));
  kz_s_writer_t w = {buf, cap, 2, 0};
  return w;
}

static inline void kz_s_put_u8(kz_s_writer_t *w, uint8_t v) {
  if (w->pos < w->cap) {
    w->buf[w->pos++] = v;
  } else {
    w->overflow = 1;
  }
}

static inline void kz_s_put_u16le(kz_s_writer_t *w, uint16_t v) {
  kz_s_put_u8(w, static_cast<uint8_t>(v & 0xFF));
  kz_s_put_u8(w, static_cast<uint8_t>(v >> 8));
}

static inline void kz_s_put_u32le(kz_s_writer_t *w, uint32_t v) {
  kz_s_put_u16le(w, static_cast<uint16_t>(v & 0xFFFF));
  kz_s_put_u16le(w, static_cast<uint16_t>(v >> 16));
}

static inline void kz_s_put_zeros(kz_s_writer_t *w, int32_t n) {
  for (int32_t i = 0; i < n; ++i) kz_s_put_u8(w, 0);
}

static inline int32_t kz_s_remaining(const kz_s_writer_t *w) { return w->cap - w->pos; }

// Writes the length field (the count of bytes written, length bytes included) and
// returns that count.
static inline int32_t kz_s_writer_finish(kz_s_writer_t *w) {
  w->buf[0] = static_cast<uint8_t>(w->pos & 0xFF);
  w->buf[1] = static_cast<uint8_t>((w->pos >> 8) & 0xFF);
  return w->pos;
}

#endif  // KZ_S_BYTE_WRITER_H
