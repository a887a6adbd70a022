// SPDX-License-Identifier: MIT
// A C host's view of the host interface: every zel/ header included in one C translation
// unit (built as strict C11 and as strict C99, so the headers' layout assertions run in
// both forms), the entry point types checked against the entry points at compile time,
// and the record layouts compared at run time with the offsets the host interface
// documents. Exit status 1 lists every record field found elsewhere.
#include <stddef.h>
#include <stdio.h>

#include <zel/zel_protocol.h>
#include <zel/zel_types.h>
#include <zel/zelmdi.h>
#include <zel/zelsys.h>

// A conditional expression of two pointers to incompatible function types draws a
// diagnostic (an error here); the operand of sizeof is not evaluated, so no entry point
// needs to be linked.
#define SAME_FUNCTION_TYPE(fn_type, fn) enum { fn##_type_matches = sizeof(1 ? (fn_type)0 : &fn) }
SAME_FUNCTION_TYPE(zel_protocol_create_fn, zel_protocol_create);
SAME_FUNCTION_TYPE(zel_protocol_loop_fn, zel_protocol_loop);
SAME_FUNCTION_TYPE(zel_protocol_reset_fn, zel_protocol_reset);
SAME_FUNCTION_TYPE(zel_protocol_free_fn, zel_protocol_free);

typedef struct {
  const char *what;
  size_t got;
  size_t want;
} layout_row_t;

#define AT(type, field, want) \
  { #type "." #field, offsetof(type, field), want }
#define SIZE(type, want) \
  { "sizeof " #type, sizeof(type), want }

// Offsets on a 32-bit platform and on LP64: the pointers widen, everything after them
// moves, and pChan is aligned to 8 on LP64 (four bytes of padding before it).
#if UINTPTR_MAX == 0xFFFFFFFFu
#define HANDLE(off32, off64) off32
#else
#define HANDLE(off32, off64) off64
#endif

static const layout_row_t kLayout[] = {
    AT(zel_protocol_t, pTaskRec, 0),
    AT(zel_protocol_t, pDevRec, HANDLE(4, 8)),
    AT(zel_protocol_t, pChanRec, HANDLE(8, 16)),
    AT(zel_protocol_t, reserved0, HANDLE(12, 24)),
    AT(zel_protocol_t, szVersion, HANDLE(24, 36)),
    AT(zel_protocol_t, pChan, HANDLE(40, 56)),
    AT(zel_protocol_t, iCommOk, HANDLE(44, 64)),
    AT(zel_protocol_t, reserved1, HANDLE(48, 68)),
    AT(zel_protocol_t, iLastActiveSec, HANDLE(64, 84)),
    AT(zel_protocol_t, reserved2, HANDLE(68, 88)),
    SIZE(zel_protocol_t, HANDLE(72, 96)),

    // The host's records: one layout on every platform.
    AT(zel_task_rec_t, pTask, 4),
    AT(zel_task_rec_t, szName, 8),
    SIZE(zel_task_rec_t, 72),
    AT(zel_dev_rec_t, devNo, 0),
    SIZE(zel_dev_rec_t, 4),
    AT(zel_chan_rec_t, chanNo, 0),
    SIZE(zel_chan_rec_t, 4),
    AT(zel_attr_t, szName, 16),
    AT(zel_attr_t, iValue, 168),
    SIZE(zel_attr_t, 172),
    AT(zel_datetime_t, iYear, 0),
    AT(zel_datetime_t, iMonth, 4),
    AT(zel_datetime_t, iDay, 8),
    AT(zel_datetime_t, iHour, 16),
    AT(zel_datetime_t, iMinute, 20),
    AT(zel_datetime_t, iSecond, 24),
    AT(zel_datetime_t, iMillisecond, 28),
    SIZE(zel_datetime_t, 32),
    AT(zel_yx_chg_t, iYxNo, 0),
    SIZE(zel_yx_chg_t, 16),
    AT(zel_soe_t, iYxNo, 0),
    AT(zel_soe_t, byState, 16),
    AT(zel_soe_t, stamp, 56),
    SIZE(zel_soe_t, 64),
    AT(zel_cmd_t, byCmdType, 0),
    AT(zel_cmd_t, iPointNo, 8),
    AT(zel_cmd_t, iWord12, 12),
    AT(zel_cmd_t, iOperation, 16),
    AT(zel_cmd_t, byByte24, 24),
    AT(zel_cmd_t, iCtrlValue, 32),
    AT(zel_cmd_t, byByte96, 96),
    AT(zel_cmd_t, wLifeCycle, 98),
    SIZE(zel_cmd_t, 120),
    AT(zel_ack_t, iResult, 0),
    SIZE(zel_ack_t, 4),
};

int main(void) {
  int failed = 0;
  size_t i;
  for (i = 0; i < sizeof kLayout / sizeof kLayout[0]; ++i) {
    if (kLayout[i].got != kLayout[i].want) {
      fprintf(stderr, "%s: %zu, want %zu\n", kLayout[i].what, kLayout[i].got, kLayout[i].want);
      failed = 1;
    }
  }
  return failed;
}
