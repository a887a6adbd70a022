// SPDX-License-Identifier: MIT
// Records shared between a host platform and its protocol drivers.
//
// Byte offsets of these records are part of the host interface and are the same on
// every platform: a driver reads them at the offsets noted here, so the structs are
// laid out with explicit reserved bytes and checked by static assertions below.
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

#ifdef __cplusplus
extern "C" {
#endif

// The task handle: the 32-bit word at offset 4 of the task record, on every platform.
// It keys the host's point configuration and values.
typedef uint32_t zel_task_t;

// Task record. The driver reads the handle at offset 4 and the NUL-terminated task
// name at offset 8; everything else belongs to the host.
typedef struct zel_task_rec {
  int32_t iTaskNo;
  zel_task_t pTask;
  char szName[64];
} zel_task_rec_t;

// Device record: the signed device number at offset 0 keys the change, SOE and
// command queues.
typedef struct zel_dev_rec {
  int32_t devNo;
} zel_dev_rec_t;

// Channel record: the signed channel number at offset 0.
typedef struct zel_chan_rec {
  int32_t chanNo;
} zel_chan_rec_t;

// One task attribute: key text at offset 16, integer value at offset 168.
typedef struct zel_attr {
  uint8_t reserved0[16];
  char szName[152];
  int32_t iValue;
} zel_attr_t;

// Calendar date and time as the host gives it: eight consecutive 32-bit integers.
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

// Changed-teleindication record: the yx number at offset 0.
typedef struct zel_yx_chg {
  int32_t iYxNo;
  uint8_t reserved0[12];
} zel_yx_chg_t;

// SOE record: yx number at offset 0, new state in bit 0 of the byte at offset 16,
// host time stamp at offset 56. The stamp is opaque to drivers, which hand its address
// to zel_timestamp_to_datetime; a host defines what the eight bytes mean.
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
// not named here is 0 when a driver hands it over.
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

// Acknowledgement of a command: first word 0 when the device answered correctly.
typedef struct zel_ack {
  int32_t iResult;
} zel_ack_t;

#ifdef __cplusplus
}  // extern "C"

static_assert(offsetof(zel_task_rec_t, pTask) == 4 && offsetof(zel_task_rec_t, szName) == 8);
static_assert(offsetof(zel_attr_t, szName) == 16 && offsetof(zel_attr_t, iValue) == 168);
static_assert(sizeof(zel_datetime_t) == 32 && offsetof(zel_datetime_t, iMillisecond) == 28);
static_assert(offsetof(zel_soe_t, byState) == 16 && offsetof(zel_soe_t, stamp) == 56);
static_assert(sizeof(zel_cmd_t) == 120);
static_assert(offsetof(zel_cmd_t, iPointNo) == 8 && offsetof(zel_cmd_t, iWord12) == 12);
static_assert(offsetof(zel_cmd_t, iOperation) == 16 && offsetof(zel_cmd_t, byByte24) == 24);
static_assert(offsetof(zel_cmd_t, iCtrlValue) == 32 && offsetof(zel_cmd_t, byByte96) == 96);
static_assert(offsetof(zel_cmd_t, wLifeCycle) == 98);
#endif

#endif  // ZEL_TYPES_H
