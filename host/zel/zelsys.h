// SPDX-License-Identifier: MIT
// General services of the host platform (library zelsys), as a driver relies on them.
//
// Rules for every function here and in zelmdi.h:
// - The driver calls it only from inside one of its entry points, on that entry point's
//   thread (thread rules in zel_protocol.h); nothing is called between entry points.
// - It must not call a driver entry point for the handle being served.
// - Pointers the driver passes in (buffers, texts, records) are valid only during the
//   call: the host copies what it keeps before it returns.
// - A result said to be not read may be anything; the driver goes on the same.
// Texts passed in are GBK-encoded.
#ifndef ZELSYS_H
#define ZELSYS_H

#include "zel_protocol.h"

#ifdef __cplusplus
extern "C" {
#endif

// Copies at most `room` bytes received on the handle's channel to `dst` and returns their
// count; 0 or less means none, and is not an error. Called at most once a pass, on an
// open channel, with 1 <= room <= 1024 (the free space of the driver's receive buffer).
// A count above `room` is taken as `room`.
ZEL_API int zel_protocol_getbuf(zel_protocol_t *h, uint8_t *dst, int room);

// Sends the whole frame (at most 255 bytes) on the handle's channel; at most two frames a
// pass, on an open channel. The frame lies in the driver's buffer, rewritten for the next
// one: copy it before returning. The result is not read: a frame the host cannot send is
// lost, and the master polls again.
ZEL_API int zel_protocol_putbuf(zel_protocol_t *h, const uint8_t *frame, int len);

// Non-zero while the channel of `chanRec` (the record given at creation) is open. Asked
// first in every pass; 0 ends the pass (see zel_protocol_loop).
ZEL_API int zel_channel_isopen(void *chanRec);

// Record a received or sent frame, whole (sync bytes to checksum, at most 1024 bytes
// received, 255 sent), on the message monitor with its description: a NUL-terminated GBK
// text, possibly empty (a rejected request has none). rx follows every checksum-correct
// frame, tx every frame sent. Description and frame are copied before return. The result
// is not read.
ZEL_API int zel_msg_put_rx(void *chanRec, const char *desc, const uint8_t *frame, int len);
ZEL_API int zel_msg_put_tx(void *chanRec, const char *desc, const uint8_t *frame, int len);

// Write one log line at the level, from a printf-style GBK format and its arguments,
// formatted before return (no va_list or argument kept). The first two arguments are
// always the task name (`%s`, from the task record) and the channel number; most lines
// pass the device number next. Debug: start-up reports, many lines for a sizeable point
// configuration (a host may drop the level); info: resets and telecontrol progress; warn:
// receive buffer overflow; error: checksum and format errors, missing groups, refused,
// failed and timed-out telecontrols, allocation failures at creation.
ZEL_API void zel_log_debug(const char *fmt, ...) ZEL_PRINTF(1);
ZEL_API void zel_log_info(const char *fmt, ...) ZEL_PRINTF(1);
ZEL_API void zel_log_warn(const char *fmt, ...) ZEL_PRINTF(1);
ZEL_API void zel_log_error(const char *fmt, ...) ZEL_PRINTF(1);

// The host's current time in seconds. A driver stores it in iLastActiveSec for the host
// to read back and does not compute with it: epoch, resolution and steps are the host's.
ZEL_API int zel_get_sec(void);

// Fill `dt` with the current date and time, for the time-synchronisation reply. `dt` is
// zero-filled before the call and read after it whatever the result, which is not read:
// fill it in any case. iSpare and iMillisecond are not read. The driver sets no clock.
ZEL_API int zel_get_datetime(zel_datetime_t *dt);

// Fill `dt` from the host time stamp at `stamp`: the eight stamp bytes inside a zel_soe_t
// that zel_yx_soe_get2 returned in this entry point, aligned only as that record is (read
// them byte-wise or with memcpy). What they mean is the host's own. `dt` is zero-filled
// before the call; the result is not read; iSpare is not read.
ZEL_API int zel_timestamp_to_datetime(const void *stamp, zel_datetime_t *dt);

// The task attribute at `index`, or null past the last one. Called by zel_protocol_create
// only, with indexes 0, 1, 2, ... up to the first null, at most 256 (0 to 255). The record
// must stay valid for the duration of the driver's entry point that asked for it; the driver
// keeps nothing of it. Keys used, values taken as given and the last occurrence winning:
// YkLifeCycle (seconds from select to the end of a telecontrol, default 60) and
// YkRespTimeout (seconds the device has to answer an execute or cancel, default 10).
// Other keys are passed over.
ZEL_API zel_attr_t *zel_task_get_attr_pro(void *taskRec, unsigned char index);

#ifdef __cplusplus
}  // extern "C"
#endif

#endif  // ZELSYS_H
