// SPDX-License-Identifier: MIT
// The driver handle shared by host and driver, and the four entry points every
// protocol driver exports.
//
// Layout: on a 32-bit platform the handle is 72 bytes with fixed offsets; on LP64 the
// same fields in the same order with natural alignment (96 bytes). Both are asserted.
//
// Threads: an entry point runs to completion on the thread that calls it, and every host
// function (zelsys.h, zelmdi.h) the driver calls is called from inside an entry point, on
// that thread, before it returns. The driver has no threads, timers, callbacks, locks or
// state outside its handles.
// - Calls for one handle must not overlap, and so no host function may call an entry
//   point for the handle being served.
// - Different handles share nothing and may be driven from different threads at once;
//   the host functions are then called concurrently and must allow it.
#ifndef ZEL_PROTOCOL_H
#define ZEL_PROTOCOL_H

#include "zel_types.h"

#ifdef __cplusplus
extern "C" {
#endif

struct kz_s_chan;  // the driver's private per-channel record

// The driver handle: allocated zero-filled by zel_protocol_create, owned by the driver
// and valid, in place, until zel_protocol_free. The host reads the named fields and never
// writes them; the reserved bytes belong to the host and the driver never touches them
// after creation.
typedef struct zel_protocol {
  void *pTaskRec;  // host task record given at creation
  void *pDevRec;   // host device record given at creation
  void *pChanRec;  // host channel record given at creation
  uint8_t reserved0[12];
  char szVersion[16];       // NUL-terminated driver version text, set at creation
  struct kz_s_chan *pChan;  // the driver's channel instance; opaque to the host
  int32_t iCommOk;  // 1 after a checksum-correct frame; 0 at creation, reset, closed channel
  uint8_t reserved1[16];
  int32_t iLastActiveSec;  // host seconds at creation, reset and every good frame
  uint8_t reserved2[4];
} zel_protocol_t;

// Entry points. The three that take a handle accept a null one, and one whose pChan is
// null, and then do nothing (zel_protocol_loop still returns 1).

// Creates the instance serving one channel and returns its handle, or null with nothing
// left allocated: when a record is null, when memory runs out, when the channel number is
// negative. The three records are the host's (layouts in zel_types.h): the driver keeps
// the pointers and reads the records until zel_protocol_free, so they stay alive and in
// place until then. Creation reads the task attributes and the whole point configuration
// (a new configuration takes a new instance) and takes all the memory the instance will
// ever use; host calls: zel_get_sec, zel_task_get_attr_pro, zel_*_ext_*, zel_log_*.
ZEL_API zel_protocol_t *zel_protocol_create(void *taskRec, void *devRec, void *chanRec);

// One scheduling pass; returns 1. zel_channel_isopen is asked first: on a closed channel
// the pass only sets iCommOk to 0, reads and sends nothing, and due frames and a
// telecontrol in progress wait. On an open one it reads once (zel_protocol_getbuf),
// handles at most one complete frame, supervises the telecontrol (walking the device's
// commands in every pass) and sends what is due. Call it whenever bytes arrive and on a
// steady tick as well: telecontrol time-outs, counted on the C library's time(), are
// noticed only in a pass.
ZEL_API int zel_protocol_loop(zel_protocol_t *h);

// For every reason: iLastActiveSec set from zel_get_sec(), iCommOk to 0, one info line
// logged. ZEL_RESET_RELOAD also returns the run-time state to that of a new instance:
// receive buffer emptied, no reply or confirmation due, a telecontrol in progress
// forgotten (no notice to host or master), both queue cursors at 0; parameters and point
// tables are kept. Any other reason changes nothing else: buffered bytes and due replies
// stay. The driver never resets itself on silence; the host judges it from
// iLastActiveSec.
ZEL_API void zel_protocol_reset(zel_protocol_t *h, int reason);

// Releases the instance and the handle; `h` is invalid afterwards. No host function is
// called and the three records are not touched: the host may release them on return.
ZEL_API void zel_protocol_free(zel_protocol_t *h);

// Types of the entry points, for hosts that look them up with dlsym by their plain names.
typedef zel_protocol_t *(*zel_protocol_create_fn)(void *, void *, void *);
typedef int (*zel_protocol_loop_fn)(zel_protocol_t *);
typedef void (*zel_protocol_reset_fn)(zel_protocol_t *, int);
typedef void (*zel_protocol_free_fn)(zel_protocol_t *);

// Reset reasons: the channel closed; the host's own silence detection (any value but 0
// and 2 acts alike); the host reloads the channel.
enum { ZEL_RESET_CLOSE = 0, ZEL_RESET_TIMEOUT = 1, ZEL_RESET_RELOAD = 2 };

#ifdef __cplusplus
}  // extern "C"
#endif

#if UINTPTR_MAX == 0xFFFFFFFFu
ZEL_STATIC_ASSERT(sizeof(zel_protocol_t) == 72, "zel_protocol_t: 72 bytes on 32 bits");
ZEL_STATIC_ASSERT(offsetof(zel_protocol_t, pDevRec) == 4 && offsetof(zel_protocol_t, pChanRec) == 8,
                  "zel_protocol_t: records at 0, 4, 8 on 32 bits");
ZEL_STATIC_ASSERT(offsetof(zel_protocol_t, szVersion) == 24 &&
                      offsetof(zel_protocol_t, pChan) == 40,
                  "zel_protocol_t: version at 24, instance at 40 on 32 bits");
ZEL_STATIC_ASSERT(offsetof(zel_protocol_t, iCommOk) == 44,
                  "zel_protocol_t: iCommOk at 44 on 32 bits");
ZEL_STATIC_ASSERT(offsetof(zel_protocol_t, iLastActiveSec) == 64,
                  "zel_protocol_t: iLastActiveSec at 64 on 32 bits");
#else
ZEL_STATIC_ASSERT(sizeof(zel_protocol_t) == 96, "zel_protocol_t: 96 bytes on LP64");
ZEL_STATIC_ASSERT(offsetof(zel_protocol_t, pDevRec) == 8 &&
                      offsetof(zel_protocol_t, pChanRec) == 16,
                  "zel_protocol_t: records at 0, 8, 16 on LP64");
ZEL_STATIC_ASSERT(offsetof(zel_protocol_t, szVersion) == 36 &&
                      offsetof(zel_protocol_t, pChan) == 56,
                  "zel_protocol_t: version at 36, instance at 56 on LP64");
ZEL_STATIC_ASSERT(offsetof(zel_protocol_t, iCommOk) == 64, "zel_protocol_t: iCommOk at 64 on LP64");
ZEL_STATIC_ASSERT(offsetof(zel_protocol_t, iLastActiveSec) == 84,
                  "zel_protocol_t: iLastActiveSec at 84 on LP64");
#endif

#endif  // ZEL_PROTOCOL_H
