// SPDX-License-Identifier: MIT
// Pieces shared by the telecontrol request handling and its supervision.
#ifndef KZ_S_YK_INTERNAL_H
#define KZ_S_YK_INTERNAL_H

#include <zel/zelsys.h>

#include "yk/yk.h"

// The three confirmation builders share this shape; cancel and execute ignore `action`.
typedef int (*yk_conf_fn)(kz_s_chan_t *chan, uint8_t ykNo, uint8_t action, uint8_t result);
typedef void (*yk_log_fn)(const char *fmt, ...);

// Every telecontrol text takes the task name, chanNo and devNo, then the telecontrol
// number (printed 0 to 255) and, in the two limit texts, the limit as configured. A text
// that stops earlier leaves the trailing arguments unread, which printf allows.
static inline void yk_log(const kz_s_chan_t *c, yk_log_fn log, const char *fmt, uint8_t ykNo,
                          int32_t limit = 0) {
  log(fmt, chan_task_name(c), c->chanNo, c->devNo, static_cast<int>(ykNo), limit);
}

#endif  // KZ_S_YK_INTERNAL_H
