// SPDX-License-Identifier: MIT
// Channel parameters from the task attributes, and the creation-time build of the
// point model.
//
// The attribute index is 8 bits wide: indices 0 to 255 are read once each, in order, and
// the enumeration ends at the first null or after index 255. Every attribute whose key
// matches overwrites its field, so the last occurrence of a key wins. Values are stored
// as they come, without a range check.
#include <string.h>

#include <zel/zelsys.h>

#include "points/points.h"
#include "points/points_private.h"
#include "points/texts_gbk.h"

enum { KZ_S_ATTR_INDEX_COUNT = 256 };

static int pts_attr_key_is(const zel_attr_t *attr, const char *key) {
  return strncmp(attr->szName, key, sizeof attr->szName) == 0;
}

static void pts_apply_attr(kz_s_chan_t *chan, const zel_attr_t *attr) {
  if (pts_attr_key_is(attr, "YkLifeCycle")) {
    chan->iYkLifeCycle = attr->iValue;
  } else if (pts_attr_key_is(attr, "YkRespTimeout")) {
    chan->iYkRespTimeout = attr->iValue;
  }
}

KZ_S_EXPORT void kz_s_initconfig(kz_s_chan_t *chan) {
  if (chan == nullptr) return;
  chan->iYkLifeCycle = KZ_S_DEFAULT_YK_LIFE_CYCLE;
  chan->iYkRespTimeout = KZ_S_DEFAULT_YK_RESP_TIMEOUT;
  // Without the handle there is neither a task record to read nor a task name to log.
  if (chan->pProtocol == nullptr) return;

  void *taskRec = chan->pProtocol->pTaskRec;
  for (int i = 0; i < KZ_S_ATTR_INDEX_COUNT; ++i) {
    const zel_attr_t *attr = zel_task_get_attr_pro(taskRec, static_cast<unsigned char>(i));
    if (attr == nullptr) break;
    pts_apply_attr(chan, attr);
  }

  const char *name = chan_task_name(chan);
  zel_log_debug(KZ_S_TXT_PARAM_LIFE_CYCLE, name, chan->chanNo, chan->devNo, chan->iYkLifeCycle);
  zel_log_debug(KZ_S_TXT_PARAM_RESP_TIMEOUT, name, chan->chanNo, chan->devNo, chan->iYkRespTimeout);
}

// The index of the tables and rings is taken between the two. It only speeds up the
// replies: an instance that cannot have it answers the same through the plain
// searches, so a failed allocation of the index is no reason to fail creation.
KZ_S_EXPORT int kz_s_init(kz_s_chan_t *chan) {
  kz_s_initconfig(chan);
  if (kz_s_initpoint(chan) == 0) return 0;
  pts_index_reserve(chan);
  if (kz_s_initgroup(chan) == 0) return 0;
  pts_index_fill(chan);
  return 1;
}
