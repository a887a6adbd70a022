// SPDX-License-Identifier: MIT
// Records shared between a host platform and its protocol drivers.
//
// Byte offsets of these records are part of the host interface and are the same on
// every platform: a driver reads them at the offsets noted here, so the structs are
// laid out with explicit reserved bytes and checked by static assertions below, in C
// and in C++ alike. Apart from the driver handle (zel_protocol.h) they hold no pointers,
// so 32-bit and 64-bit hosts share one layout.
//
// The host interface headers compile as C99, C11 and C++.
#ifndef ZEL_TYPES_H
#define ZEL_TYPES_H

#include <stddef.h>
#include <stdint.h>

#if defined(__GNUC__)
#define ZEL_API __attribute__((visibility("default")))
#define ZEL_PRINTF(fmt_index) __attribute__((format(printf, fmt_index, fmt_index + 1)))
#else
#define ZEL_API
#define ZEL_PRINTF(fmt_index)
#endif

// ZEL_STATIC_ASSERT(cond, msg): checks `cond` at compile time, at file scope. C99 has no
// static assertion: there a false `cond` declares an array of negative size, and `msg`
// is not shown. Every use declares the same array, so uses need no names of their own.
#if defined(__cplusplus)
#define ZEL_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define ZEL_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#else
#define ZEL_STATIC_ASSERT(cond, msg) extern char zel_static_assert_holds[(cond) ? 1 : -1]
#endif

#ifdef __cplusplus
extern "C" {
#endif

// The task handle: the 32-bit word at offset 4 of the task record, on every platform.
// It keys the host's point configuration and values.
typedef uint32_t zel_task_t;

// Task record, 72 bytes. The driver reads the handle at offset 4, once at creation, and
// the task name at offset 8 at every log line, where it is the first argument (`%s`)
// unchanged: NUL-terminated within its 64 bytes, in the encoding of the host's log
// (ASCII is safe). Offset 0 and anything past byte 72 belong to the host, so the record
// may start a larger record of the host's own.
typedef struct zel_task_rec {
  int32_t iTaskNo;
  zel_task_t pTask;
  char szName[64];
} zel_task_rec_t;

// Device record: the signed device number at offset 0, read once at creation, keys the
// change, SOE and command queues. Only this word is read.
typedef struct zel_dev_rec {
  int32_t devNo;
} zel_dev_rec_t;

// Channel record: the signed channel number at offset 0, read once at creation (negative:
// creation fails). Only this word is read; the record's address is handed back to
// zel_channel_isopen and zel_msg_put_rx/tx.
typedef struct zel_chan_rec {
  int32_t chanNo;
} zel_chan_rec_t;

// One task attribute, 172 bytes: key text at offset 16, compared within its 152 bytes
// (so it need not be NUL-terminated there), integer value at offset 168. The reserved
// bytes are not read.
typedef struct zel_attr {
  uint8_t reserved0[16];
  char szName[152];
  int32_t iValue;
} zel_attr_t;

// Calendar date and time as the host gives it: eight consecutive 32-bit integers, 32
// bytes. The driver zero-fills the record before it asks the host to fill it.
typedef struct zel_datetime {
  int32_t iYear;  // full year, e.g. 2026
  int32_t iMonth;
  int32_t iDay;
  int32_t iSpare;  // the host's own; drivers do not read it
  int32_t iHour;
  int32_t iMinute;
  int32_t iSecond;
  int32_t iMillisecond;
} zel_datetime_t;

// Changed-teleindication record, 16 bytes: the yx number at offset 0, the only field
// read.
typedef struct zel_yx_chg {
  int32_t iYxNo;
  uint8_t reserved0[12];
} zel_yx_chg_t;

// SOE record, 64 bytes: yx number at offset 0, new state in bit 0 of the byte at offset
// 16 (other bits not read), host time stamp at offset 56. The stamp is opaque to
// drivers, which hand its address to zel_timestamp_to_datetime; a host defines what the
// eight bytes mean. It is aligned only as the record is (4 bytes).
typedef struct zel_soe {
  int32_t iYxNo;
  uint8_t reserved0[12];
  uint8_t byState;
  uint8_t reserved1[39];
  uint8_t stamp[8];
} zel_soe_t;

// Command types, byte 0 of a command handle.
enum { ZEL_CMD_TYPE_YK = 20 };

// Host command record filled by a driver for a telecontrol, 120 bytes. Every byte
// not named here is 0 when a driver hands it over (zel_cmd_put).
typedef struct zel_cmd {
  uint8_t byCmdType;  // 0: ZEL_CMD_TYPE_YK
  uint8_t reserved0[7];
  int32_t iPointNo;    // 8: telecontrol number of the point (zel_yk_appno_to_no)
  int32_t iWord12;     // 12: fixed 2
  int32_t iOperation;  // 16: 1 select, 2 execute, 3 cancel
  uint8_t reserved1[4];
  uint8_t byByte24;  // 24: fixed 3
  uint8_t reserved2[7];
  int32_t iCtrlValue;  // 32: 1 close (action 0xCC), 0 open (action 0x33)
  uint8_t reserved3[60];
  uint8_t byByte96;  // 96: fixed 1
  uint8_t reserved4;
  uint16_t wLifeCycle;  // 98: seconds
  uint8_t reserved5[20];
} zel_cmd_t;

// Acknowledgement of a command, 4 bytes: first word 0 when the device answered
// correctly, anything else when it failed. Read byte-wise, so it need not be aligned.
typedef struct zel_ack {
  int32_t iResult;
} zel_ack_t;

#ifdef __cplusplus
}  // extern "C"
#endif

ZEL_STATIC_ASSERT(offsetof(zel_task_rec_t, pTask) == 4 && offsetof(zel_task_rec_t, szName) == 8,
                  "zel_task_rec_t: handle at 4, name at 8");
ZEL_STATIC_ASSERT(sizeof(zel_task_rec_t) == 72, "zel_task_rec_t: 72 bytes");
ZEL_STATIC_ASSERT(sizeof(zel_dev_rec_t) == 4 && sizeof(zel_chan_rec_t) == 4,
                  "zel_dev_rec_t, zel_chan_rec_t: 4 bytes");
ZEL_STATIC_ASSERT(offsetof(zel_attr_t, szName) == 16 && offsetof(zel_attr_t, iValue) == 168,
                  "zel_attr_t: key at 16, value at 168");
ZEL_STATIC_ASSERT(sizeof(zel_attr_t) == 172, "zel_attr_t: 172 bytes");
ZEL_STATIC_ASSERT(sizeof(zel_datetime_t) == 32 && offsetof(zel_datetime_t, iMillisecond) == 28,
                  "zel_datetime_t: eight 32-bit words");
ZEL_STATIC_ASSERT(sizeof(zel_yx_chg_t) == 16, "zel_yx_chg_t: 16 bytes");
ZEL_STATIC_ASSERT(offsetof(zel_soe_t, byState) == 16 && offsetof(zel_soe_t, stamp) == 56,
                  "zel_soe_t: state at 16, stamp at 56");
ZEL_STATIC_ASSERT(sizeof(zel_soe_t) == 64, "zel_soe_t: 64 bytes");
ZEL_STATIC_ASSERT(sizeof(zel_cmd_t) == 120, "zel_cmd_t: 120 bytes");
ZEL_STATIC_ASSERT(offsetof(zel_cmd_t, iPointNo) == 8 && offsetof(zel_cmd_t, iWord12) == 12,
                  "zel_cmd_t: point number at 8, word at 12");
ZEL_STATIC_ASSERT(offsetof(zel_cmd_t, iOperation) == 16 && offsetof(zel_cmd_t, byByte24) == 24,
                  "zel_cmd_t: operation at 16, byte at 24");
ZEL_STATIC_ASSERT(offsetof(zel_cmd_t, iCtrlValue) == 32 && offsetof(zel_cmd_t, byByte96) == 96,
                  "zel_cmd_t: control value at 32, byte at 96");
ZEL_STATIC_ASSERT(offsetof(zel_cmd_t, wLifeCycle) == 98, "zel_cmd_t: life cycle at 98");
ZEL_STATIC_ASSERT(sizeof(zel_ack_t) == 4, "zel_ack_t: 4 bytes");

#endif  // ZEL_TYPES_H
