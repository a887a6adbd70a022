// SPDX-License-Identifier: MIT
// Bounded byte writer for the application part of a frame.
//
// Builders write through it so that their code reads like the frame layout and can
// never write past their buffer: the room is checked once per field or block, a write
// beyond the capacity is dropped whole and marks the writer as overflowed, and the
// finisher (link_finish) frames nothing that overflowed or outgrew a frame.
//
// Invariant: every byte from offset 2 up to pos was written by a put (the two length
// bytes are the finisher's), so the buffer needs no clearing and a block taken with
// link_reserve must be filled whole by its taker.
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

// Starts behind the two length bytes, which the finisher fills.
static inline link_writer_t link_writer_start(uint8_t *buf, int32_t cap) {
  link_writer_t w = {buf, cap, LINK_LEN_FIELD, 0};
  return w;
}

// The next n bytes, for the caller to fill, or null (and the overflow marked) when they
// do not fit; a block that does not fit takes nothing.
static inline uint8_t *link_reserve(link_writer_t *w, int32_t n) {
  if (n < 0 || n > w->cap - w->pos) {
    w->overflow = 1;
    return nullptr;
  }
  uint8_t *at = w->buf + w->pos;
  w->pos += n;
  return at;
}

// The next n bytes, or `spare` (n bytes of the caller's) when they do not fit, the
// overflow marked as by link_reserve. A builder fills its block either way, so that it
// asks the host for the same values whether or not the reply can go out.
static inline uint8_t *link_reserve_or(link_writer_t *w, int32_t n, uint8_t *spare) {
  uint8_t *at = link_reserve(w, n);
  return at != nullptr ? at : spare;
}

// Gives back the last n bytes taken, so that a block reserved for the most a reply can
// hold ends where its contents end; giving back more than was taken marks the overflow.
static inline void link_give_back(link_writer_t *w, int32_t n) {
  if (n >= 0 && n <= w->pos - LINK_LEN_FIELD) {
    w->pos -= n;
  } else {
    w->overflow = 1;
  }
}

static inline void link_put_u8(link_writer_t *w, uint8_t v) {
  if (uint8_t *at = link_reserve(w, 1)) at[0] = v;
}

// Stores into a block already taken with link_reserve.
static inline void link_store_u16le(uint8_t *at, uint16_t v) {
  at[0] = static_cast<uint8_t>(v & 0xFF);
  at[1] = static_cast<uint8_t>(v >> 8);
}

static inline void link_store_u32le(uint8_t *at, uint32_t v) {
  at[0] = static_cast<uint8_t>(v & 0xFF);
  at[1] = static_cast<uint8_t>((v >> 8) & 0xFF);
  at[2] = static_cast<uint8_t>((v >> 16) & 0xFF);
  at[3] = static_cast<uint8_t>(v >> 24);
}

static inline void link_put_u16le(link_writer_t *w, uint16_t v) {
  if (uint8_t *at = link_reserve(w, 2)) link_store_u16le(at, v);
}

static inline void link_put_u32le(link_writer_t *w, uint32_t v) {
  if (uint8_t *at = link_reserve(w, 4)) link_store_u32le(at, v);
}

static inline void link_put_bytes(link_writer_t *w, const uint8_t *bytes, int32_t n) {
  if (uint8_t *at = link_reserve(w, n)) memcpy(at, bytes, static_cast<size_t>(n));
}

static inline void link_put_zeros(link_writer_t *w, int32_t n) {
  if (uint8_t *at = link_reserve(w, n)) memset(at, 0, static_cast<size_t>(n));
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
