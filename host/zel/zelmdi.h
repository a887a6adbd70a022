// SPDX-License-Identifier: MIT
// Real-time database and command queue of the host platform (library zelmdi).
//
// Configuration and values are keyed by the task handle, queues by the device number.
// Handles returned here stay valid until the driver's entry point returns; a driver
// keeps none of them across calls.
#ifndef ZELMDI_H
#define ZELMDI_H

#include "zel_types.h"

#ifdef __cplusplus
extern "C" {
#endif

// Point configuration, one set per family: yc telemetry, yx teleindication,
// yk telecontrol, dd energy counters.
//   *_ext_count: configured points of the family (0 or less: none);
//   *_ext_iter: the configured point at index 0 .. count - 1;
//   *_ext_get_appno: its application number (negative: unusable);
//   *_ext_get_int: integer attribute 1 (group number) or 2 (order in group).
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

// Value handles by application number; null when the point has no value.
ZEL_API void *zel_yc_by_task_appno(zel_task_t task, int appno);
ZEL_API void *zel_yx_by_task_appno(zel_task_t task, int appno);
ZEL_API void *zel_dd_by_task_appno(zel_task_t task, int appno);

// Values. The init flag byte is 1 when the value is valid. zel_yx_get_bool returns
// non-zero when the state was read; bit 0 of the byte is the state.
ZEL_API int zel_yc_get_initflag(void *h, uint8_t *flag);
ZEL_API int zel_dd_get_initflag(void *h, uint8_t *flag);
ZEL_API int zel_yc_get_float(void *h, float *v);
ZEL_API int zel_dd_get_uint32(void *h, uint32_t *v);
ZEL_API int zel_yx_get_bool(void *h, uint8_t *v);

// Number maps: a yx number (as carried by change and SOE records) to its application
// number, and an application number to the telecontrol number of a command record.
ZEL_API int zel_yx_no_to_appno(zel_task_t task, int yxNo);
ZEL_API int zel_yk_appno_to_no(zel_task_t task, int appno);

// Changed-teleindication and SOE queues of a device, read through a cursor that the
// driver owns (zero at start). *_has2: non-zero while records lie beyond the cursor.
// *_get2: the next record (zel_yx_chg_t or zel_soe_t) with the cursor moved past it,
// or null when there is none.
ZEL_API int zel_yx_chg_has2(int devNo, int cursor);
ZEL_API void *zel_yx_chg_get2(int devNo, int *cursor);
ZEL_API int zel_yx_soe_has2(int devNo, int cursor);
ZEL_API void *zel_yx_soe_get2(int devNo, int *cursor);

// Command queue of a device. zel_cmd_put copies the record before it returns: the
// driver rewrites it at its next request. `requester` identifies the driver instance
// that asks later for the acknowledgement. A command handle's first byte is its type.
ZEL_API int zel_cmd_put(int devNo, zel_cmd_t *cmd, void *requester);
ZEL_API int zel_cmd_has(int devNo);
ZEL_API void *zel_cmd_first(int devNo);
ZEL_API void *zel_cmd_next(int devNo, void *cmd);
// State of a command; an acknowledgement is sought only in state 3 (answered).
ZEL_API int zel_cmd_get_state(void *cmd);
// The acknowledgement (zel_ack_t) of the command for this requester, or null.
ZEL_API void *zel_cmd_get_ack(void *cmd, void *requester);

enum { ZEL_CMD_STATE_QUEUED = 1, ZEL_CMD_STATE_SENT = 2, ZEL_CMD_STATE_ANSWERED = 3 };

#ifdef __cplusplus
}  // extern "C"
#endif

#endif  // ZELMDI_H
