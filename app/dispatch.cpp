// SPDX-License-Identifier: MIT
// Request validation and dispatch.
//
// Assumptions:
// - The receive step calls kz_s_rxproc once per checksum-correct frame, with the frame
//   at rxBuf[0] and its length field L at least 4, so the function code and address
//   are inside the frame. The only check on a request is its length against its code;
//   the address byte is never compared, only echoed.
// - A data byte is read only where the row's required length proves it is there.
// - A rejected request changes nothing but the log: no reply or confirmation is due.
#include <zel/zelsys.h>

#include "app/app.h"
#include "app/texts_gbk.h"
#include "link/link.h"
#include "points/points.h"
#include "yk/yk.h"

enum { LEN_ANY = -1 };

typedef struct request_row {
  uint8_t code;
  int16_t requiredLen;  // LEN_ANY: every length accepted, data ignored
  const char *desc;
  void (*dispatch)(kz_s_chan_t *c);
} request_row_t;

static void want_reply(kz_s_chan_t *c) { c->bAppTxPending = 1; }

// A group the ring does not hold leaves no selection; the reply still goes out.
static void select_yc_group(kz_s_chan_t *c) {
  c->ycGroupNo = c->rxBuf[6];
  if (kz_s_find_ycGroupPtr_by_ycGroupNo(c, c->ycGroupNo) == 0) c->pYcGroup = nullptr;
  c->bAppTxPending = 1;
}

static void select_dd_group(kz_s_chan_t *c) {
  c->ddGroupNo = c->rxBuf[6];
  if (kz_s_find_ddGroupPtr_by_ddGroupNo(c, c->ddGroupNo) == 0) c->pDdGroup = nullptr;
  c->bAppTxPending = 1;
}

static void start_yk(kz_s_chan_t *c) {
  c->bYkConfPending = 1;
  kz_s_DoYk(c);
}

static const request_row_t kRequests[] = {
    {FC_TIME_SYNC, 10, KZ_S_TXT_DESC_TIME_SYNC, want_reply},  // 6 date bytes, ignored
    {FC_TIME_MEASURE, LEN_ANY, KZ_S_TXT_DESC_TIME_MEASURE, want_reply},
    {FC_YC_CHGYX, 5, KZ_S_TXT_DESC_YC_CHGYX, select_yc_group},  // group number
    {FC_ALL_YX, 4, KZ_S_TXT_DESC_ALL_YX, want_reply},
    {FC_UNKNOWN_A4, LEN_ANY, KZ_S_TXT_DESC_UNKNOWN, want_reply},
    {FC_DD, 5, KZ_S_TXT_DESC_DD, select_dd_group},  // group number
    {FC_SOE, LEN_ANY, KZ_S_TXT_DESC_SOE, want_reply},
    {FC_CALL_SETTING, LEN_ANY, KZ_S_TXT_DESC_CALL_SETTING, want_reply},
    {FC_SETTING_PRESET, LEN_ANY, KZ_S_TXT_DESC_SETTING_PRESET, want_reply},
    {FC_SETTING_PRESET_CANCEL, LEN_ANY, KZ_S_TXT_DESC_SETTING_PRESET_CANCEL, want_reply},
    {FC_SET_SETTING, LEN_ANY, KZ_S_TXT_DESC_SET_SETTING, want_reply},
    {FC_YK_SEL, 6, KZ_S_TXT_DESC_YK_SEL, start_yk},        // telecontrol number, action
    {FC_YK_CANCEL, 5, KZ_S_TXT_DESC_YK_CANCEL, start_yk},  // telecontrol number
    {FC_YK_EXE, 5, KZ_S_TXT_DESC_YK_EXE, start_yk},        // telecontrol number
};

// Every code outside the table is accepted and answered with the empty reply.
static const request_row_t kUnknownRequest = {0, LEN_ANY, KZ_S_TXT_DESC_UNKNOWN, want_reply};

static const request_row_t *find_request(uint8_t code) {
  for (const request_row_t &row : kRequests) {
    if (row.code == code) return &row;
  }
  return &kUnknownRequest;
}

static int32_t frame_len(const kz_s_chan_t *c) { return c->rxBuf[2] + 256 * c->rxBuf[3]; }

KZ_S_EXPORT void kz_s_set_protocol_desc(kz_s_chan_t *chan, char *dst) {
  if (chan == nullptr || dst == nullptr) return;
  const char *text = find_request(chan->rxBuf[4])->desc;
  memcpy(dst, text, strlen(text) + 1);
}

KZ_S_EXPORT void kz_s_rxproc(zel_protocol_t *h) {
  if (h == nullptr || h->pChan == nullptr) return;
  kz_s_chan_t *c = h->pChan;
  int32_t len = frame_len(c);
  const request_row_t *row = len >= KZ_S_LEN_MIN ? find_request(c->rxBuf[4]) : nullptr;
  if (row == nullptr || (row->requiredLen != LEN_ANY && len != row->requiredLen)) {
    zel_log_error(KZ_S_TXT_FORMAT_ERROR, kz_s_task_name(c), c->chanNo, c->devNo);
    return;
  }
  kz_s_set_protocol_desc(c, c->szDesc);
  c->byFuncCode = c->rxBuf[4];
  c->byAddr = c->rxBuf[5];
  row->dispatch(c);
}
