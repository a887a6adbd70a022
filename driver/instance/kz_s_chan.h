// SPDX-License-Identifier: MIT
// The driver's per-channel instance record and the point model records hanging off it.
//
// All state of a channel lives here; the driver has no other. The record is allocated
// zero-filled at creation together with the point tables and group rings, and nothing
// is allocated after that. Field order matters: a reload clears the run-time state as
// one run of bytes, and a select clears the telecontrol context the same way.
#ifndef KZ_S_CHAN_H
#define KZ_S_CHAN_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <kz_s/kz_s.h>
#include <zel/zel_protocol.h>
#include <zel/zel_types.h>

#define KZ_S_EXPORT extern "C" ZEL_API

enum {
  KZ_S_RX_BUF_SIZE = 1024,  // largest frame received: L at most 1020
  KZ_S_TX_BUF_SIZE = 1024,
  // txBuf from here on is never written: zero since creation, the checksum of a sent
  // frame is summed against it (link/framing.cpp).
  KZ_S_TX_ZERO_TAIL = 512,
  KZ_S_DESC_SIZE = 512,
  KZ_S_MAX_TX_FRAME = 255,                   // size of a sent frame is counted in one byte
  KZ_S_MAX_APP_LEN = KZ_S_MAX_TX_FRAME - 4,  // 251: sync (2) and checksum (2) added by framing
  KZ_S_MIN_FRAME = 8,                        // sync, length, function code, address, checksum
  KZ_S_REPLY_BUF_SIZE = 512,                 // local buffer of a reply builder
  // Records or commands that one walk of a host queue takes at most: a host whose cursor
  // or command list never reaches its end cannot hold a pass forever.
  KZ_S_HOST_WALK_MAX = 4096,
};

// One point entry: application number, group and order in group. 6 bytes, no more.
typedef struct kz_s_point {
  int16_t int16PtNo;
  int16_t GroupNo;       // -1: the point belongs to no group
  int16_t OrderInGroup;  // in the yk table: the telecontrol number
} kz_s_point_t;

// One node of a closed ring of groups over a sorted point table. The node's group
// number is the GroupNo of its first entry; its entries follow pFirst contiguously.
typedef struct kz_s_group {
  kz_s_point_t *pFirst;
  int32_t iPointNum;
  struct kz_s_group *pNext;
} kz_s_group_t;

// Constant-time look-ups over the tables and rings, private to the point model.
struct pts_model_index;

// Telecontrol stages (byYkStage).
enum {
  YK_STAGE_SELECT = 2,    // select queued
  YK_STAGE_CANCEL = 3,    // cancel queued
  YK_STAGE_EXECUTE = 4,   // execute queued
  YK_STAGE_SELECTED = 5,  // select confirmed, waiting for execute or cancel
};

typedef struct kz_s_chan {
  // Identity and parameters: survive a reload.
  int32_t chanNo;
  int32_t devNo;
  zel_task_t pTask;
  int32_t iYkLifeCycle;    // seconds
  int32_t iYkRespTimeout;  // seconds

  // Run-time state: bAppTxPending through soeCursor, cleared by a reload.
  uint8_t bAppTxPending;
  uint8_t bYkConfPending;
  uint8_t byFuncCode;
  uint8_t byAddr;
  uint8_t bSoePending;
  uint8_t bRxWaiting;  // the bytes held were looked at and wait for more
  int32_t iRxLen;      // bytes held in rxBuf, 0..1024
  int32_t iTxLen;      // frame waiting in txBuf; 0: none
  int16_t ddGroupNo;
  kz_s_group_t *pDdGroup;
  int16_t ycGroupNo;
  kz_s_group_t *pYcGroup;

  // Telecontrol context: bYkActive through ykCmd, cleared by every accepted select.
  uint8_t bYkActive;
  uint8_t byYkStage;
  int64_t tYkStage;   // wall-clock seconds at which the awaited command was queued
  int64_t tYkSelect;  // wall-clock seconds at which the select was accepted
  uint8_t ykNo;
  uint8_t byYkAction;
  zel_cmd_t ykCmd;

  int32_t yxChgCursor;
  int32_t soeCursor;

  // Point model: built at creation, released by kz_s_free.
  kz_s_group_t *pYcGroupRing;
  kz_s_group_t *pYxGroupRing;
  kz_s_group_t *pDdGroupRing;
  kz_s_point_t *pYcPoints;
  kz_s_point_t *pYxPoints;
  kz_s_point_t *pYkPoints;
  kz_s_point_t *pDdPoints;
  int32_t ycPointNum;
  int32_t yxPointNum;
  int32_t ykPointNum;
  int32_t ddPointNum;
  struct pts_model_index *pModelIndex;  // built with the rings; null: replies search instead

  uint8_t rxBuf[KZ_S_RX_BUF_SIZE];  // the frame being examined always starts at rxBuf[0]
  uint8_t txBuf[KZ_S_TX_BUF_SIZE];  // a frame occupies at most the first 255 bytes; zero tail
  char szDesc[KZ_S_DESC_SIZE];      // GBK description of the frame being recorded
  zel_protocol_t *pProtocol;        // back pointer to the handle
} kz_s_chan_t;

// Byte runs cleared as a whole; instance/record_layout.cpp checks that each run holds
// exactly the fields its comment above names and nothing of what must survive it.
#define KZ_S_RUNTIME_BEGIN offsetof(kz_s_chan_t, bAppTxPending)
#define KZ_S_RUNTIME_END (offsetof(kz_s_chan_t, soeCursor) + sizeof(int32_t))
#define KZ_S_YK_CONTEXT_BEGIN offsetof(kz_s_chan_t, bYkActive)
#define KZ_S_YK_CONTEXT_END (offsetof(kz_s_chan_t, ykCmd) + sizeof(zel_cmd_t))

static inline void chan_clear_runtime(kz_s_chan_t *c) {
  memset(reinterpret_cast<uint8_t *>(c) + KZ_S_RUNTIME_BEGIN, 0,
         KZ_S_RUNTIME_END - KZ_S_RUNTIME_BEGIN);
}

static inline void chan_clear_yk_context(kz_s_chan_t *c) {
  memset(reinterpret_cast<uint8_t *>(c) + KZ_S_YK_CONTEXT_BEGIN, 0,
         KZ_S_YK_CONTEXT_END - KZ_S_YK_CONTEXT_BEGIN);
}

// Asks for the cache lines a pass reads first, all at once: on a host serving many
// channels the instance was last touched long ago, and misses taken together overlap.
// A handful of instructions, since an idle pass runs them too: the record's state and
// point model, the frame's description and the head of the reply.
static inline void chan_prefetch(const kz_s_chan_t *c) {
  enum { LINE = 64 };
  const char *at = reinterpret_cast<const char *>(c);
  for (size_t off = 0; off < offsetof(kz_s_chan_t, rxBuf); off += LINE)
    __builtin_prefetch(at + off);
  __builtin_prefetch(c->szDesc);  // the pass's first write
  __builtin_prefetch(c->txBuf);
}

// Task name for log lines: the text at offset 8 of the host task record.
static inline const char *chan_task_name(const kz_s_chan_t *c) {
  return static_cast<const char *>(c->pProtocol->pTaskRec) + 8;
}

// A description of a frame, padded with zeros to a fixed size, so that it is copied
// whole, without measuring it. A text too long for it does not compile.
enum { KZ_S_DESC_TEXT_SIZE = 32 };
typedef struct chan_desc {
  char text[KZ_S_DESC_TEXT_SIZE];
} chan_desc_t;

// Describes the frame being recorded.
static inline void chan_put_desc(kz_s_chan_t *c, const chan_desc_t *d) {
  static_assert(sizeof d->text <= sizeof c->szDesc, "a description fits szDesc");
  memcpy(c->szDesc, d->text, sizeof d->text);
}

#endif  // KZ_S_CHAN_H
