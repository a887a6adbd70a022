// SPDX-License-Identifier: MIT
// Telecontrol supervision, once per transmit pass.
//
// Precedence within a pass: the acknowledgement scan (always, also when idle), then the
// life cycle counted from the select, then the stage rules, then the acknowledgement,
// then the response time-out counted from the command now awaited. A pass builds at
// most one confirmation and ends the telecontrol only by dropping bYkActive; byYkStage
// keeps its last value. Both limits compare the elapsed seconds as unsigned 64-bit with
// the limit as unsigned 32-bit: a clock set back counts as expired, a negative limit
// never expires (the texts still print it as configured).
//
//   stage              event                          confirmation        next
//   2 select queued    life cycle passed              negative select     idle
//   2                  pass                           positive select     5
//   5 selected         life cycle passed              none                idle
//   5                  pass                           none                5
//   3 cancel queued    life cycle passed              negative cancel     idle
//   4 execute queued   life cycle passed              negative execute    idle
//   3 / 4              acknowledgement 0              positive of stage   idle
//   3 / 4              acknowledgement non-zero       negative of stage   idle
//   3 / 4              no ack, response time passed   negative of stage   idle
//   3 / 4              no ack, within response time   none                unchanged
#include <string.h>
#include <time.h>

#include <zel/zelmdi.h>

#include "yk/texts_gbk.h"
#include "yk/yk_internal.h"

typedef enum { YK_ACK_NONE, YK_ACK_OK, YK_ACK_FAILED } yk_ack_t;

typedef struct yk_stage_rule {
  uint8_t stage;
  yk_conf_fn conf;          // confirmation owed for the stage's command; null: none
  const char *ok_text;      // acknowledged with 0
  const char *failed_text;  // acknowledged with anything else
} yk_stage_rule_t;

static const yk_stage_rule_t kYkStageRules[] = {
    {YK_STAGE_SELECT, kz_s_app_tx_yksel_conf, KZ_S_TXT_YK_SEL_OK, nullptr},
    {YK_STAGE_CANCEL, kz_s_app_tx_ykcancel_conf, KZ_S_TXT_YK_CANCEL_OK, KZ_S_TXT_YK_CANCEL_FAILED},
    {YK_STAGE_EXECUTE, kz_s_app_tx_ykexe_conf, KZ_S_TXT_YK_EXE_OK, KZ_S_TXT_YK_EXE_FAILED},
    {YK_STAGE_SELECTED, nullptr, nullptr, nullptr},
};

enum { YK_STAGE_RULES = sizeof kYkStageRules / sizeof kYkStageRules[0] };

// A stage without a rule of its own owes no confirmation, like the selected stage (last).
static const yk_stage_rule_t *yk_rule_of(uint8_t stage) {
  for (const yk_stage_rule_t &r : kYkStageRules) {
    if (r.stage == stage) return &r;
  }
  return &kYkStageRules[YK_STAGE_RULES - 1];
}

// The first command of the device in state 3 with an acknowledgement for this instance
// and of the telecontrol type answers the command queued last; operation and point are
// not compared. The acknowledgement is fetched before the type is looked at. The walk
// ends after KZ_S_HOST_WALK_MAX commands, whatever the host's list does.
static yk_ack_t yk_scan_ack(kz_s_chan_t *c) {
  void *cmd = zel_cmd_first(c->devNo);
  for (int seen = 0; cmd != nullptr && seen < KZ_S_HOST_WALK_MAX;
       ++seen, cmd = zel_cmd_next(c->devNo, cmd)) {
    if (zel_cmd_get_state(cmd) != ZEL_CMD_STATE_ANSWERED) continue;
    const void *ack = zel_cmd_get_ack(cmd, c);
    if (ack == nullptr || *static_cast<const uint8_t *>(cmd) != ZEL_CMD_TYPE_YK) continue;
    int32_t result;
    memcpy(&result, ack, sizeof result);
    return result == 0 ? YK_ACK_OK : YK_ACK_FAILED;
  }
  return YK_ACK_NONE;
}

static int yk_limit_passed(int64_t now, int64_t since, int32_t limit) {
  const uint64_t elapsed = static_cast<uint64_t>(now) - static_cast<uint64_t>(since);
  return elapsed > static_cast<uint64_t>(static_cast<uint32_t>(limit)) ? 1 : 0;
}

static void yk_confirm(kz_s_chan_t *c, const yk_stage_rule_t *r, uint8_t result) {
  if (r->conf != nullptr) r->conf(c, c->ykNo, c->byYkAction, result);
}

static void yk_end(kz_s_chan_t *c, const yk_stage_rule_t *r, uint8_t result, yk_log_fn log,
                   const char *text, int32_t limit) {
  c->bYkActive = 0;
  yk_confirm(c, r, result);
  yk_log(c, log, text, c->ykNo, limit);
}

// Stage 3 or 4: an acknowledgement is taken whenever it is found, also after the
// response time has passed, as long as the life cycle has not.
static void yk_await_answer(kz_s_chan_t *c, const yk_stage_rule_t *r, yk_ack_t ack, int64_t now) {
  if (ack == YK_ACK_OK) {
    yk_end(c, r, YK_RESULT_POSITIVE, zel_log_info, r->ok_text, 0);
  } else if (ack == YK_ACK_FAILED) {
    yk_end(c, r, YK_RESULT_NEGATIVE, zel_log_error, r->failed_text, 0);
  } else if (yk_limit_passed(now, c->tYkStage, c->iYkRespTimeout) == 1) {
    yk_end(c, r, YK_RESULT_NEGATIVE, zel_log_error, KZ_S_TXT_YK_RESP_TIMEOUT, c->iYkRespTimeout);
  }
}

static void yk_supervise(kz_s_chan_t *chan, yk_ack_t ack) {
  if (chan->bYkActive != 1) return;
  // The wall clock is read only while a telecontrol is active: an idle pass needs none.
  const int64_t now = static_cast<int64_t>(time(nullptr));
  const yk_stage_rule_t *r = yk_rule_of(chan->byYkStage);
  if (yk_limit_passed(now, chan->tYkSelect, chan->iYkLifeCycle) == 1) {
    yk_end(chan, r, YK_RESULT_NEGATIVE, zel_log_error, KZ_S_TXT_YK_LIFE_EXPIRED,
           chan->iYkLifeCycle);
    return;
  }
  switch (chan->byYkStage) {
    case YK_STAGE_SELECT:  // confirmed on the first pass, whatever the scan found
      chan->byYkStage = YK_STAGE_SELECTED;
      yk_confirm(chan, r, YK_RESULT_POSITIVE);
      yk_log(chan, zel_log_info, r->ok_text, chan->ykNo);
      return;
    case YK_STAGE_CANCEL:
    case YK_STAGE_EXECUTE:
      yk_await_answer(chan, r, ack, now);
      return;
    default:  // selected: only the life cycle bounds the wait for the master
      return;
  }
}

// A pass with no command on the device and no telecontrol active, the common one, ends
// after one host call.
KZ_S_EXPORT void kz_s_CheckYkContext(kz_s_chan_t *chan) {
  if (chan == nullptr) return;
  const int commands = zel_cmd_has(chan->devNo);
  if (commands == 0 && chan->bYkActive != 1) return;
  yk_supervise(chan, commands != 0 ? yk_scan_ack(chan) : YK_ACK_NONE);
}
