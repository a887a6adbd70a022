// SPDX-License-Identifier: MIT
// The four entry points the host calls: create, scheduling pass, reset and free.
//
// Assumptions and invariants:
// - The host owns the task, device and channel records and keeps them alive until
//   zel_protocol_free; the driver only keeps pointers to them.
// - The handle and the instance are the only memory taken here, both zero-filled; the
//   point model is taken by kz_s_init. Nothing is allocated after creation returns.
// - A handle whose pChan is null is treated as no instance at all: every entry point
//   then returns quietly (the pass still returns 1).
#include <stdio.h>
#include <stdlib.h>

#include <zel/zelsys.h>

#include "instance/kz_s_chan.h"
#include "points/points.h"
#include "shell/shell.h"
#include "shell/texts_gbk.h"

static int32_t read_word0(const void *rec) {
  int32_t v;
  memcpy(&v, rec, sizeof v);
  return v;
}

static zel_task_t read_task_handle(const void *taskRec) {
  zel_task_t v;
  memcpy(&v, static_cast<const uint8_t *>(taskRec) + 4, sizeof v);
  return v;
}

static void bind_instance(zel_protocol_t *h, kz_s_chan_t *c, void *task, void *device,
                          void *channel) {
  h->pTaskRec = task;
  h->pDevRec = device;
  h->pChanRec = channel;
  h->pChan = c;
  h->iLastActiveSec = zel_get_sec();
  h->iCommOk = 0;
  snprintf(h->szVersion, sizeof h->szVersion, "%s.%s", KZ_S_VERSION_MAJOR, KZ_S_VERSION_BUILD);

  c->pProtocol = h;
  c->pTask = read_task_handle(task);
  c->chanNo = read_word0(channel);
  c->devNo = read_word0(device);
}

KZ_S_EXPORT zel_protocol_t *zel_protocol_create(void *task, void *device, void *channel) {
  if (task == nullptr || device == nullptr || channel == nullptr) return nullptr;
  zel_protocol_t *h = static_cast<zel_protocol_t *>(calloc(1, sizeof(zel_protocol_t)));
  if (h == nullptr) return nullptr;
  kz_s_chan_t *c = static_cast<kz_s_chan_t *>(calloc(1, sizeof(kz_s_chan_t)));
  if (c == nullptr) {
    free(h);
    return nullptr;
  }
  bind_instance(h, c, task, device, channel);
  if (kz_s_init(c) == 0) {
    kz_s_free(c);
    free(c);
    free(h);
    return nullptr;
  }
  return h;
}

KZ_S_EXPORT int zel_protocol_loop(zel_protocol_t *h) {
  if (h == nullptr || h->pChan == nullptr) return 1;
  chan_prefetch(h->pChan);
  if (zel_channel_isopen(h->pChanRec) == 0) {
    // Due frames and the telecontrol in progress wait until the channel opens again.
    h->iCommOk = 0;
    return 1;
  }
  kz_s_chan_t *c = h->pChan;
  c->szDesc[0] = '\0';
  shell_receive(h, c);
  // The command step (protocol_cmd) has nothing to do; the pass goes on to transmit.
  c->szDesc[0] = '\0';
  shell_transmit(h, c);
  return 1;
}

KZ_S_EXPORT void zel_protocol_reset(zel_protocol_t *h, int reason) {
  if (h == nullptr || h->pChan == nullptr) return;
  kz_s_chan_t *c = h->pChan;
  h->iLastActiveSec = zel_get_sec();
  h->iCommOk = 0;
  switch (reason) {
    case ZEL_RESET_RELOAD:
      // Back to the protocol state of a new instance; identity, parameters and the
      // point model stay.
      chan_clear_runtime(c);
      zel_log_info(KZ_S_TXT_RESET_RELOAD, chan_task_name(c), c->chanNo);
      break;
    case ZEL_RESET_CLOSE:
      zel_log_info(KZ_S_TXT_RESET_CLOSE, chan_task_name(c), c->chanNo);
      break;
    default:
      zel_log_info(KZ_S_TXT_RESET_TIMEOUT, chan_task_name(c), c->chanNo);
      break;
  }
}

KZ_S_EXPORT void zel_protocol_free(zel_protocol_t *h) {
  if (h == nullptr || h->pChan == nullptr) return;
  kz_s_free(h->pChan);
  free(h->pChan);
  free(h);
}
