// SPDX-License-Identifier: MIT
// Request validation and dispatch.
//
// Assumptions:
// - The receive step calls app_receive (kz_s_rxproc without its null checks, for a host
//   that calls it) once per checksum-correct frame, with the frame at rxBuf[0] and its
//   length field L at least 4, so the function code and address are inside the frame.
//   The only check on a request is its length against its code; the address byte is
//   never compared, only echoed.
// - A data byte is read only where the row's required length proves it is there.
// - A rejected request changes nothing but the log: no reply or confirmation is due.
#include <zel/zelsys.h>

#include "app/app.h"
#include "app/texts_gbk.h"
#include "link/link.h"
#include "points/points.h"
#include "yk/yk.h"

typedef struct request_row {
  uint8_t code;
  chan_desc_t desc;
  void (*dispatch)(kz_s_chan_t *c, const link_request_t *rq);
} request_row_t;

static void want_reply(kz_s_chan_t *c, const link_request_t *) { c->bAppTxPending = 1; }

// The group number of a data request: its length was checked against its code, so the
// byte is there; a frame without it selects group 0, as a zeroed byte would.
static int16_t group_of(const link_request_t *rq) {
  uint8_t g = 0;
  link_req_data(rq, 0, &g);
  return g;
}

// A group the ring does not hold leaves no selection; the reply still goes out.
static void select_yc_group(kz_s_chan_t *c, const link_request_t *rq) {
  c->ycGroupNo = group_of(rq);
  if (kz_s_find_ycGroupPtr_by_ycGroupNo(c, c->ycGroupNo) == 0) c->pYcGroup = nullptr;
  c->bAppTxPending = 1;
}

static void select_dd_group(kz_s_chan_t *c, const link_request_t *rq) {
  c->ddGroupNo = group_of(rq);
  if (kz_s_find_ddGroupPtr_by_ddGroupNo(c, c->ddGroupNo) == 0) c->pDdGroup = nullptr;
  c->bAppTxPending = 1;
}

static void start_yk(kz_s_chan_t *c, const link_request_t *) {
  c->bYkConfPending = 1;
  kz_s_DoYk(c);
}

// One row per code from 0xA0 on, in code order, so that a code finds its row by
// subtraction; the length each code requires is link_required_len's.
static const request_row_t kRequests[] = {
    {FC_TIME_SYNC, {KZ_S_TXT_DESC_TIME_SYNC}, want_reply},
    {FC_TIME_MEASURE, {KZ_S_TXT_DESC_TIME_MEASURE}, want_reply},
    {FC_YC_CHGYX, {KZ_S_TXT_DESC_YC_CHGYX}, select_yc_group},
    {FC_ALL_YX, {KZ_S_TXT_DESC_ALL_YX}, want_reply},
    {FC_UNKNOWN_A4, {KZ_S_TXT_DESC_UNKNOWN}, want_reply},
    {FC_DD, {KZ_S_TXT_DESC_DD}, select_dd_group},
    {FC_SOE, {KZ_S_TXT_DESC_SOE}, want_reply},
    {FC_CALL_SETTING, {KZ_S_TXT_DESC_CALL_SETTING}, want_reply},
    {FC_SETTING_PRESET, {KZ_S_TXT_DESC_SETTING_PRESET}, want_reply},
    {FC_SETTING_PRESET_CANCEL, {KZ_S_TXT_DESC_SETTING_PRESET_CANCEL}, want_reply},
    {FC_SET_SETTING, {KZ_S_TXT_DESC_SET_SETTING}, want_reply},
    {FC_YK_SEL, {KZ_S_TXT_DESC_YK_SEL}, start_yk},
    {FC_YK_CANCEL, {KZ_S_TXT_DESC_YK_CANCEL}, start_yk},
    {FC_YK_EXE, {KZ_S_TXT_DESC_YK_EXE}, start_yk},
};

// Every code outside the table is accepted and answered with the empty reply.
static const request_row_t kUnknownRequest = {0, {KZ_S_TXT_DESC_UNKNOWN}, want_reply};

enum { REQUEST_ROWS = sizeof kRequests / sizeof kRequests[0] };

static const request_row_t *find_request(uint8_t code) {
  uint32_t i = static_cast<uint32_t>(code) - FC_TIME_SYNC;
  return i < REQUEST_ROWS && kRequests[i].code == code ? &kRequests[i] : &kUnknownRequest;
}

KZ_S_EXPORT void kz_s_set_protocol_desc(kz_s_chan_t *chan, char *dst) {
  if (chan == nullptr || dst == nullptr) return;
  const char *text = find_request(chan->rxBuf[LINK_OFF_FC])->desc.text;
  memcpy(dst, text, strlen(text) + 1);
}

static int length_fits(const link_request_t *rq) {
  if (rq->len < KZ_S_LEN_MIN) return 0;
  int32_t required = link_required_len(link_req_fc(rq));
  return required == LINK_LEN_ANY || rq->len == required;
}

KZ_S_EXPORT void kz_s_rxproc(zel_protocol_t *h) {
  if (h == nullptr || h->pChan == nullptr) return;
  app_receive(h->pChan);
}

void app_receive(kz_s_chan_t *c) {
  link_request_t rq = link_request_of(c->rxBuf);
  if (length_fits(&rq) == 0) {
    zel_log_error(KZ_S_TXT_FORMAT_ERROR, chan_task_name(c), c->chanNo, c->devNo);
    return;
  }
  const request_row_t *row = find_request(link_req_fc(&rq));
  chan_put_desc(c, &row->desc);
  c->byFuncCode = link_req_fc(&rq);
  c->byAddr = link_req_addr(&rq);
  row->dispatch(c, &rq);
}
