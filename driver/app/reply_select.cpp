// SPDX-License-Identifier: MIT
// Reply selection: the reply that answers the last accepted data request, by its
// function code. Codes without a reply of their own get the empty reply, which echoes
// the code; telecontrol requests never reach here (they are confirmed instead).
#include "app/app.h"
#include "app/texts_gbk.h"

typedef struct reply_row {
  uint8_t code;
  chan_desc_t desc;
  void (*build)(kz_s_chan_t *c);
} reply_row_t;

// One row per code from 0xA0 to 0xA6, in code order, so that a code finds its row by
// subtraction; 0xA1 and 0xA4 have none of their own.
static const reply_row_t kReplies[] = {
    {FC_TIME_SYNC, {KZ_S_TXT_REPLY_TIME_SYNC}, kz_s_app_tx_sync_time},
    {FC_TIME_MEASURE, {KZ_S_TXT_REPLY_NULL}, kz_s_app_tx_null_msg},
    {FC_YC_CHGYX, {KZ_S_TXT_REPLY_YC_CHGYX}, kz_s_app_tx_yc_and_chgyx},
    {FC_ALL_YX, {KZ_S_TXT_REPLY_ALL_YX}, kz_s_app_tx_allyx},
    {FC_UNKNOWN_A4, {KZ_S_TXT_REPLY_NULL}, kz_s_app_tx_null_msg},
    {FC_DD, {KZ_S_TXT_REPLY_DD}, kz_s_app_tx_dd},
    {FC_SOE, {KZ_S_TXT_REPLY_SOE}, kz_s_app_tx_soe_ex},
};

static const reply_row_t kEmptyReply = {0, {KZ_S_TXT_REPLY_NULL}, kz_s_app_tx_null_msg};

enum { REPLY_ROWS = sizeof kReplies / sizeof kReplies[0] };

static const reply_row_t *find_reply(uint8_t code) {
  uint32_t i = static_cast<uint32_t>(code) - FC_TIME_SYNC;
  return i < REPLY_ROWS && kReplies[i].code == code ? &kReplies[i] : &kEmptyReply;
}

KZ_S_EXPORT void kz_s_app_txproc(kz_s_chan_t *chan) {
  if (chan == nullptr) return;
  const reply_row_t *row = find_reply(chan->byFuncCode);
  chan_put_desc(chan, &row->desc);
  row->build(chan);
}
