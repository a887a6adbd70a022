// SPDX-License-Identifier: MIT
// General services of the host platform (library zelsys), as a driver may rely on them.
//
// Every call happens inside one of the driver's entry points, on the host's thread.
// Texts passed in or out are GBK-encoded.
#ifndef ZELSYS_H
#define ZELSYS_H

#include "zel_protocol.h"

#ifdef __cplusplus
extern "C" {
#endif

// Copies at most `room` received bytes of the handle's channel to `dst` and returns
// their count; 0 or less means none. A driver must not trust a count above `room`.
ZEL_API int zel_protocol_getbuf(zel_protocol_t *h, uint8_t *dst, int room);

// Sends the whole frame on the handle's channel. The frame is copied before return.
ZEL_API int zel_protocol_putbuf(zel_protocol_t *h, const uint8_t *frame, int len);

// Non-zero while the channel is open.
ZEL_API int zel_channel_isopen(void *chanRec);

// Record a received or sent frame on the message monitor with its description. The
// description and frame are copied before return.
ZEL_API int zel_msg_put_rx(void *chanRec, const char *desc, const uint8_t *frame, int len);
ZEL_API int zel_msg_put_tx(void *chanRec, const char *desc, const uint8_t *frame, int len);

// Write one log line at the level, from a printf-style format and its arguments.
ZEL_API void zel_log_debug(const char *fmt, ...) ZEL_PRINTF(1);
ZEL_API void zel_log_info(const char *fmt, ...) ZEL_PRINTF(1);
ZEL_API void zel_log_warn(const char *fmt, ...) ZEL_PRINTF(1);
ZEL_API void zel_log_error(const char *fmt, ...) ZEL_PRINTF(1);

// The host's current time in seconds. A driver stores it for the host to read back and
// does not compute with it.
ZEL_API int zel_get_sec(void);

// Fill `dt` with the current date and time.
ZEL_API int zel_get_datetime(zel_datetime_t *dt);

// Fill `dt` from the host time stamp at `stamp` (the eight stamp bytes of a zel_soe_t).
ZEL_API int zel_timestamp_to_datetime(const void *stamp, zel_datetime_t *dt);

// The task attribute at `index`, or null past the last one. The record stays valid for
// the duration of the driver's entry point that asked for it.
ZEL_API zel_attr_t *zel_task_get_attr_pro(void *taskRec, unsigned char index);

#ifdef __cplusplus
}  // extern "C"
#endif

#endif  // ZELSYS_H
