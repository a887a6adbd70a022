// SPDX-License-Identifier: MIT
// Command and transmit steps of a scheduling pass.
//
// The driver only answers: a frame goes out when a request made it due. Two frames can
// be due, a telecontrol confirmation (bYkConfPending) and the reply to the last data
// request (bAppTxPending); both pass through the one txBuf, the confirmation first.
// A confirmation frame left in txBuf while none is due is discarded unsent.
#include <zel/zelmdi.h>
#include <zel/zelsys.h>

#include "app/app.h"
#include "shell/shell.h"
#include "shell/texts_gbk.h"
#include "yk/yk.h"

KZ_S_EXPORT void protocol_cmd(zel_protocol_t *) {}

static void send_frame(zel_protocol_t *h, kz_s_chan_t *c) {
  zel_protocol_putbuf(h, c->txBuf, c->iTxLen);
  zel_msg_put_tx(h->pChanRec, c->szDesc, c->txBuf, c->iTxLen);
}

static const chan_desc_t kConfirmationDesc = {KZ_S_TXT_DESC_YK_CONF};

static void send_confirmation(zel_protocol_t *h, kz_s_chan_t *c) {
  if (c->bYkConfPending == 1 && c->iTxLen > 0) {
    chan_put_desc(c, &kConfirmationDesc);
    send_frame(h, c);
    c->bYkConfPending = 0;
  }
  c->iTxLen = 0;
}

// A builder that leaves no frame keeps the reply due; it is built afresh next pass.
static void send_reply(zel_protocol_t *h, kz_s_chan_t *c) {
  if (c->bAppTxPending != 1) return;
  kz_s_app_txproc(c);
  if (c->iTxLen <= 0) return;
  c->bAppTxPending = 0;
  send_frame(h, c);
  c->iTxLen = 0;
}

KZ_S_EXPORT void protocol_tx(zel_protocol_t *h) {
  if (h == nullptr || h->pChan == nullptr) return;
  shell_transmit(h, h->pChan);
}

void shell_transmit(zel_protocol_t *h, kz_s_chan_t *c) {
  c->bSoePending = zel_yx_soe_has2(c->devNo, c->soeCursor) != 0 ? 1 : 0;
  kz_s_CheckYkContext(c);
  send_confirmation(h, c);
  send_reply(h, c);
}
