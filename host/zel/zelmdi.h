// SPDX-License-Identifier: MIT
// Real-time database and command queue of the host platform (library zelmdi).
//
// Configuration and values are keyed by the task handle (word 4 of the task record),
// queues by the device number (word 0 of the device record), both read at creation.
// Handles and records returned here must stay valid until the driver's entry point that
// asked for them returns; a driver keeps none of them across calls and writes through
// none of them. The rules of zelsys.h hold here too: called from inside an entry point on
// its thread, no re-entry, pointers passed in valid only during the call.
#ifndef ZELMDI_H
#define ZELMDI_H

#include "zel_types.h"

#ifdef __cplusplus
extern "C" {
#endif

// Point configuration, one set per family: yc telemetry, yx teleindication,
// yk telecontrol, dd energy counters. Read by zel_protocol_create only: the four counts
// first, then the points family by family.
//   *_ext_count: configured points of the family (0 or less: none);
//   *_ext_iter: the configured point at index 0 .. count - 1, each asked at most once, in
//     order; it must be a valid point for every such index (it is not tested for null);
//   *_ext_get_appno: its application number (negative: unusable), narrowed to its low 16
//     bits as a signed number, so usable numbers are 0 to 32767;
//   *_ext_get_int: integer attribute 1 (group number) or 2 (order in group), narrowed the
//     same way; asked only for usable points. A yk point's order is the telecontrol number
//     that a request names.
#define ZEL_DECLARE_POINT_FAMILY(F)                             \
  ZEL_API int zel_##F##_ext_count(zel_task_t task);             \
  ZEL_API void *zel_##F##_ext_iter(zel_task_t task, int index); \
  ZEL_API int zel_##F##_ext_get_appno(void *point);             \
  ZEL_API int zel_##F##_ext_get_int(void *point, int which);
ZEL_DECLARE_POINT_FAMILY(yc)
ZEL_DECLARE_POINT_FAMILY(yx)
ZEL_DECLARE_POINT_FAMILY(yk)
ZEL_DECLARE_POINT_FAMILY(dd)
#undef ZEL_DECLARE_POINT_FAMILY

// Value handles by application number (that of a configured point, 0 to 32767); null when
// the point has no value, which is then sent as 0. Looked up anew for every reply.
ZEL_API void *zel_yc_by_task_appno(zel_task_t task, int appno);
ZEL_API void *zel_yx_by_task_appno(zel_task_t task, int appno);
ZEL_API void *zel_dd_by_task_appno(zel_task_t task, int appno);

// Values, through a handle just returned for the point. The init flag byte is 1 when the
// value is valid: the driver passes it as 0 and uses the value only when the host leaves
// exactly 1. zel_yc_get_float (any float, NaN included) and zel_dd_get_uint32 are called
// only then, with *v 0 beforehand. The results of these four are not read.
// zel_yx_get_bool returns non-zero when the state was read; bit 0 of the byte is the
// state (other bits are not read); 0 leaves the state clear.
ZEL_API int zel_yc_get_initflag(void *h, uint8_t *flag);
ZEL_API int zel_dd_get_initflag(void *h, uint8_t *flag);
ZEL_API int zel_yc_get_float(void *h, float *v);
ZEL_API int zel_dd_get_uint32(void *h, uint32_t *v);
ZEL_API int zel_yx_get_bool(void *h, uint8_t *v);

// Number maps: a yx number (as carried by change and SOE records) to its application
// number, narrowed like the configuration's (a number that matches no configured yx point
// drops the record), and an application number to the telecontrol number of a command
// record, written into zel_cmd_t.iPointNo as it comes.
ZEL_API int zel_yx_no_to_appno(zel_task_t task, int yxNo);
ZEL_API int zel_yk_appno_to_no(zel_task_t task, int appno);

// Changed-teleindication and SOE queues of a device, read through a cursor that the
// driver owns, one per queue (zero at creation and after a reload). What a cursor value
// means is the host's; the driver only keeps it and hands it back. *_has2: non-zero while
// records lie beyond the cursor. *_get2: the next record (zel_yx_chg_t or zel_soe_t) with
// the cursor moved past it, or null when there is none; a record fetched is consumed
// whether or not it yields an entry. The record must stay as it was until the entry point
// returns: the driver reads it after further host calls (zel_yx_no_to_appno,
// zel_timestamp_to_datetime). zel_yx_soe_has2 is asked in every pass on an open channel,
// for the SOE flag of replies; records are fetched only for replies, at most 4096 per
// reply, whatever the cursor does.
ZEL_API int zel_yx_chg_has2(int devNo, int cursor);
ZEL_API void *zel_yx_chg_get2(int devNo, int *cursor);
ZEL_API int zel_yx_soe_has2(int devNo, int cursor);
ZEL_API void *zel_yx_soe_get2(int devNo, int *cursor);

// Command queue of a device. zel_cmd_put hands over a telecontrol command that the host
// copies during the call: the record lies in the driver's instance, rewritten at the next
// request (an execute or a cancel rewrites only its named fields), so the host keeps no
// pointer to it and never writes into it. The result is not read. `requester` identifies
// the driver instance that asks later for the acknowledgement; it is opaque to the host.
// A command handle's first byte is its type, read byte-wise. Every pass on an open channel
// walks the device's commands, telecontrol in progress or not, so keep the walk cheap:
// zel_cmd_has, then zel_cmd_first and zel_cmd_next until null, at most 4096. The driver
// never removes commands: that is the host's business.
ZEL_API int zel_cmd_put(int devNo, zel_cmd_t *cmd, void *requester);
ZEL_API int zel_cmd_has(int devNo);
ZEL_API void *zel_cmd_first(int devNo);
ZEL_API void *zel_cmd_next(int devNo, void *cmd);
// State of a command; an acknowledgement is sought only in state 3 (answered).
ZEL_API int zel_cmd_get_state(void *cmd);
// The acknowledgement (zel_ack_t) of the command for this requester, or null. The first
// answered command of the walk with an acknowledgement and type ZEL_CMD_TYPE_YK answers the
// telecontrol awaited; operation and point are not compared.
ZEL_API void *zel_cmd_get_ack(void *cmd, void *requester);

enum { ZEL_CMD_STATE_QUEUED = 1, ZEL_CMD_STATE_SENT = 2, ZEL_CMD_STATE_ANSWERED = 3 };

#ifdef __cplusplus
}  // extern "C"
#endif

#endif  // ZELMDI_H
