// SPDX-License-Identifier: MIT
// The driver handle shared by host and driver, and the four entry points every
// protocol driver exports.
//
// Layout: on a 32-bit platform the handle is 72 bytes with fixed offsets; on LP64 the
// same fields in the same order with natural alignment (96 bytes). Both are asserted.
#ifndef ZEL_PROTOCOL_H
#define ZEL_PROTOCOL_H

#include "zel_types.h"

#ifdef __cplusplus
extern "C" {
#endif

struct kz_s_chan;  // the driver's private per-channel record

typedef struct zel_protocol {
  void *pTaskRec;  // host task record given at creation
  void *pDevRec;   // host device record given at creation
  void *pChanRec;  // host channel record given at creation
  uint8_t reserved0[12];
  char szVersion[16];       // NUL-terminated driver version text
  struct kz_s_chan *pChan;  // the driver's channel instance
  int32_t iCommOk;  // 1 after a checksum-correct frame; 0 at creation, reset, closed channel
  uint8_t reserved1[16];
  int32_t iLastActiveSec;  // host seconds at creation, reset and every good frame
  uint8_t reserved2[4];
} zel_protocol_t;

// Entry points. The host owns the three records and keeps them alive until
// zel_protocol_free; calls for one handle must not overlap.
ZEL_API zel_protocol_t *zel_protocol_create(void *taskRec, void *devRec, void *chanRec);
ZEL_API int zel_protocol_loop(zel_protocol_t *h);
ZEL_API void zel_protocol_reset(zel_protocol_t *h, int reason);
ZEL_API void zel_protocol_free(zel_protocol_t *h);

// Function pointer types, for hosts that load a driver with dlopen.
typedef zel_protocol_t *(*zel_protocol_create_fn)(void *, void *, void *);
typedef int (*zel_protocol_loop_fn)(zel_protocol_t *);
typedef void (*zel_protocol_reset_fn)(zel_protocol_t *, int);
typedef void (*zel_protocol_free_fn)(zel_protocol_t *);

// Reset reasons.
enum { ZEL_RESET_CLOSE = 0, ZEL_RESET_TIMEOUT = 1, ZEL_RESET_RELOAD = 2 };

#ifdef __cplusplus
}  // extern "C"

#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(zel_protocol_t) == 72);
static_assert(offsetof(zel_protocol_t, pDevRec) == 4 && offsetof(zel_protocol_t, pChanRec) == 8);
static_assert(offsetof(zel_protocol_t, szVersion) == 24 && offsetof(zel_protocol_t, pChan) == 40);
static_assert(offsetof(zel_protocol_t, iCommOk) == 44);
static_assert(offsetof(zel_protocol_t, iLastActiveSec) == 64);
#else
static_assert(sizeof(zel_protocol_t) == 96);
static_assert(offsetof(zel_protocol_t, pDevRec) == 8 && offsetof(zel_protocol_t, pChanRec) == 16);
static_assert(offsetof(zel_protocol_t, szVersion) == 36 && offsetof(zel_protocol_t, pChan) == 56);
static_assert(offsetof(zel_protocol_t, iCommOk) == 64);
static_assert(offsetof(zel_protocol_t, iLastActiveSec) == 84);
#endif
#endif

#endif  // ZEL_PROTOCOL_H
