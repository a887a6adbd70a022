// SPDX-License-Identifier: MIT
// What the two cleared byte runs of the instance record rely on, checked where the
// record is compiled: a field added in the wrong place breaks the build instead of
// surviving a reload or a select it should not, or being wiped by one.
#include "instance/kz_s_chan.h"

// A reload keeps identity and parameters (before the run) and the point model, buffers
// and back pointer (after it).
static_assert(KZ_S_RUNTIME_BEGIN >= offsetof(kz_s_chan_t, iYkRespTimeout) + sizeof(int32_t));
static_assert(KZ_S_RUNTIME_END <= offsetof(kz_s_chan_t, pYcGroupRing));
static_assert(KZ_S_RUNTIME_BEGIN < KZ_S_RUNTIME_END);

// A select clears the telecontrol context only: the pending flags, selections and queue
// cursors around it stay.
static_assert(KZ_S_YK_CONTEXT_BEGIN >= offsetof(kz_s_chan_t, pYcGroup) + sizeof(void *));
static_assert(KZ_S_YK_CONTEXT_END <= offsetof(kz_s_chan_t, yxChgCursor));
static_assert(KZ_S_YK_CONTEXT_BEGIN < KZ_S_YK_CONTEXT_END);

// The telecontrol context lies inside the run-time state a reload clears.
static_assert(KZ_S_RUNTIME_BEGIN <= KZ_S_YK_CONTEXT_BEGIN);
static_assert(KZ_S_YK_CONTEXT_END <= KZ_S_RUNTIME_END);
