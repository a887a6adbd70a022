// SPDX-License-Identifier: MIT
// Telecontrol requests: select (0xAB), execute (0xAD), cancel (0xAC).
//
// The dispatcher has checked the length field, stored byFuncCode and byAddr and set
// bYkConfPending; the frame still starts at rxBuf[0]. Refusals run in a fixed order
// (no table, number not found, bad select action, execute or cancel while idle), each
// answered at once by the request's own negative confirmation and leaving the context
// as it was. An accepted select clears the whole telecontrol context, ykCmd included,
// and starts anew; execute and cancel are accepted at any stage while a telecontrol is
// active and rewrite only the named fields of ykCmd, which the host copies during
// zel_cmd_put. Confirmations of accepted requests come from the supervision.
#include <time.h>

#include <zel/zelmdi.h>

#include "link/link.h"
#include "yk/texts_gbk.h"
#include "yk/yk_internal.h"

typedef struct yk_request {
  uint8_t fc;
  int32_t op;       // iOperation of the command queued for it
  uint8_t stage;    // stage while its command is awaited
  yk_conf_fn conf;  // its negative confirmation
  const char *queued_text;
  const char *idle_text;  // execute or cancel with no telecontrol active
} yk_request_t;

static const yk_request_t kYkRequests[] = {
    {FC_YK_SEL, YK_OP_SELECT, YK_STAGE_SELECT, kz_s_app_tx_yksel_conf, KZ_S_TXT_YK_SEL_QUEUED,
     nullptr},
    {FC_YK_EXE, YK_OP_EXECUTE, YK_STAGE_EXECUTE, kz_s_app_tx_ykexe_conf, KZ_S_TXT_YK_EXE_QUEUED,
     KZ_S_TXT_YK_EXE_NOT_SELECTED},
    {FC_YK_CANCEL, YK_OP_CANCEL, YK_STAGE_CANCEL, kz_s_app_tx_ykcancel_conf,
     KZ_S_TXT_YK_CANCEL_QUEUED, KZ_S_TXT_YK_CANCEL_NOT_SELECTED},
};

static const yk_request_t *yk_request_of(uint8_t fc) {
  for (const yk_request_t &rq : kYkRequests) {
    if (rq.fc == fc) return &rq;
  }
  return nullptr;
}

// First entry in table order (by group, then order) whose order is the number; the
// group takes no part, so the lowest group holding that order serves.
static const kz_s_point_t *yk_find_point(const kz_s_chan_t *c, uint8_t ykNo) {
  for (int32_t i = 0; i < c->ykPointNum; ++i) {
    if (c->pYkPoints[i].OrderInGroup == ykNo) return &c->pYkPoints[i];
  }
  return nullptr;
}

static void yk_refuse(kz_s_chan_t *c, const yk_request_t *rq, uint8_t ykNo, uint8_t action,
                      const char *text) {
  rq->conf(c, ykNo, action, YK_RESULT_NEGATIVE);
  yk_log(c, zel_log_error, text, ykNo);
}

static void yk_fill_cmd(kz_s_chan_t *c, const kz_s_point_t *pt, int32_t op) {
  zel_cmd_t *cmd = &c->ykCmd;
  cmd->byCmdType = ZEL_CMD_TYPE_YK;
  cmd->iPointNo = zel_yk_appno_to_no(c->pTask, static_cast<int>(pt->int16PtNo));
  cmd->iWord12 = 2;
  cmd->iOperation = op;
  cmd->byByte24 = 3;
  cmd->iCtrlValue = c->byYkAction == YK_ACTION_CLOSE ? 1 : 0;
  cmd->byByte96 = 1;
  cmd->wLifeCycle = static_cast<uint16_t>(static_cast<uint32_t>(c->iYkLifeCycle) & 0xFFFFu);
}

static void yk_queue(kz_s_chan_t *c, const yk_request_t *rq, const kz_s_point_t *pt, uint8_t ykNo) {
  yk_fill_cmd(c, pt, rq->op);
  zel_cmd_put(c->devNo, &c->ykCmd, c);
  c->byYkStage = rq->stage;
  yk_log(c, zel_log_info, rq->queued_text, ykNo);
}

static void yk_select(kz_s_chan_t *c, const yk_request_t *rq, const kz_s_point_t *pt, uint8_t ykNo,
                      uint8_t action) {
  if (action != YK_ACTION_CLOSE && action != YK_ACTION_OPEN) {
    yk_refuse(c, rq, ykNo, action, KZ_S_TXT_YK_SEL_BAD_ACTION);
    return;
  }
  // Whatever was in progress is forgotten: no confirmation, no cancel to the host.
  chan_clear_yk_context(c);
  c->bYkActive = 1;
  const int64_t now = static_cast<int64_t>(time(nullptr));
  c->tYkSelect = now;
  c->tYkStage = now;
  c->byYkAction = action;
  c->ykNo = ykNo;
  yk_queue(c, rq, pt, ykNo);
}

// The point is the one found for this request's number, while ykNo, the action and
// tYkSelect stay those of the select.
static void yk_follow_up(kz_s_chan_t *c, const yk_request_t *rq, const kz_s_point_t *pt,
                         uint8_t ykNo) {
  if (c->bYkActive != 1) {
    yk_refuse(c, rq, ykNo, 0, rq->idle_text);
    return;
  }
  c->tYkStage = static_cast<int64_t>(time(nullptr));
  yk_queue(c, rq, pt, ykNo);
}

KZ_S_EXPORT void kz_s_DoYk(kz_s_chan_t *chan) {
  if (chan == nullptr) return;
  const yk_request_t *rq = yk_request_of(chan->byFuncCode);
  if (rq == nullptr) return;
  // A request too short for what it names is left alone (the dispatcher refuses it
  // before it gets here).
  const link_request_t frame = link_request_of(chan->rxBuf);
  uint8_t ykNo = 0;
  uint8_t action = 0;
  if (link_req_data(&frame, 0, &ykNo) == 0) return;
  if (rq->op == YK_OP_SELECT && link_req_data(&frame, 1, &action) == 0) return;
  if (chan->pYkPoints == nullptr) {
    yk_refuse(chan, rq, ykNo, action, KZ_S_TXT_YK_NO_TABLE);
    return;
  }
  const kz_s_point_t *pt = yk_find_point(chan, ykNo);
  if (pt == nullptr) {
    yk_refuse(chan, rq, ykNo, action, KZ_S_TXT_YK_NOT_FOUND);
    return;
  }
  if (rq->op == YK_OP_SELECT) {
    yk_select(chan, rq, pt, ykNo, action);
  } else {
    yk_follow_up(chan, rq, pt, ykNo);
  }
}
