// SPDX-License-Identifier: MIT
#include "hostile_host.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <zel/zelmdi.h>
#include <zel/zelsys.h>

namespace {

// Process-wide, like the host functions that read it.
struct State {
  hostile::Faults faults;
  hostile::Calls calls;
  bool looped = false;
  uint64_t stuck_answers = 0;  // in the current scheduling pass
  // The stuck queues and the endless attributes hand out pointers to these three records, so each
  // answer overwrites the one before it.
  zel_yx_chg_t change{};
  zel_soe_t soe{};
  zel_attr_t attr{};
};
// Plain data without a lock, shared by the Hostility scope and the zel_* overrides. There is one
// set for the process, so scopes must not overlap: a second one would reset the first.
State g_state;

const hostile::Faults &faults() { return g_state.faults; }

// The stand-in's definition of a function this executable overrides.
template <typename Fn>
Fn next_definition(const char *name) {
  // RTLD_NEXT starts the search after the object holding this code, which finds the definition
  // behind the override. Calling the function by its own name would come back to the override and
  // recurse.
  void *p = dlsym(RTLD_NEXT, name);
  if (p == nullptr) {
    std::fprintf(stderr, "hostile host: no %s behind it\n", name);
    std::abort();
  }
  return reinterpret_cast<Fn>(p);
}

// Each use expands to a lambda of its own with its own static, so the lookup runs once per call
// site and the pointer gets the exact type of the function named.
#define STANDIN(fn)                                                     \
  ([] {                                                                 \
    static const auto standin_fn = next_definition<decltype(&fn)>(#fn); \
    return standin_fn;                                                  \
  }())

// Counts one answer of a stuck call; false once patience has run out in this pass.
bool keep_answering() {
  // Answers 1 to 100000 in a pass succeed; the next one sets looped and is refused. Change, SOE
  // and command calls draw on this one counter, so a pass in which several are stuck shares the
  // allowance.
  if (++g_state.stuck_answers <= hostile::kPatience) return true;
  g_state.looped = true;
  return false;
}

// A queue's next record: the stuck one again (cursor untouched), none, or the stand-in's.
template <typename Record>
void *next_record(const std::optional<int> &stuck, Record &rec, void *(*standin)(int, int *),
                  int devNo, int *cursor) {
  // A stuck queue wins over null_everywhere when both are set. Only the yx number is written here;
  // what else the record holds comes from the Hostility constructor.
  if (stuck) {
    if (!keep_answering()) return nullptr;
    rec.iYxNo = *stuck;
    return &rec;
  }
  if (faults().null_everywhere) return nullptr;
  return standin(devNo, cursor);
}

}  // namespace

namespace hostile {

Hostility::Hostility(const Faults &f) {
  // The reset comes first, because it would wipe the faults and the record state set after it. It
  // also clears counts and the looped mark left by an earlier test.
  g_state = State{};
  g_state.faults = f;
  g_state.soe.byState = 1;
}

Hostility::~Hostility() { g_state = State{}; }

Faults &Hostility::faults() { return g_state.faults; }
const Calls &Hostility::calls() const { return g_state.calls; }
bool Hostility::looped() const { return g_state.looped; }
// Faults, the looped mark and the current pass's stuck answers are kept.
void Hostility::recount() { g_state.calls = Calls{}; }

}  // namespace hostile

extern "C" {

// Asked first in every scheduling pass: a new pass, a new patience.
ZEL_API int zel_channel_isopen(void *chanRec) {
  g_state.stuck_answers = 0;
  return STANDIN(zel_channel_isopen)(chanRec);
}

ZEL_API int zel_protocol_getbuf(zel_protocol_t *h, uint8_t *dst, int room) {
  if (!faults().getbuf_count) return STANDIN(zel_protocol_getbuf)(h, dst, room);
  int reported = *faults().getbuf_count;
  if (reported > 0) STANDIN(zel_protocol_getbuf)(h, dst, room);
  return reported;
}

ZEL_API zel_attr_t *zel_task_get_attr_pro(void *taskRec, unsigned char index) {
  // Counted ahead of the faults, so null and forwarded answers are included.
  ++g_state.calls.attr;
  if (faults().attrs_without_end) {
    // One record serves all indices, so a pointer kept from an earlier call shows the latest
    // value. The index is an unsigned char: values run from 0 to 255, and a caller counting
    // further would wrap to 0.
    std::memset(&g_state.attr, 0, sizeof g_state.attr);
    std::strcpy(g_state.attr.szName, "YkLifeCycle");
    g_state.attr.iValue = index;
    return &g_state.attr;
  }
  if (faults().null_everywhere) return nullptr;
  return STANDIN(zel_task_get_attr_pro)(taskRec, index);
}

#define HOSTILE_POINT_FAMILY(F)                                                           \
  ZEL_API int zel_##F##_ext_count(zel_task_t task) {                                      \
    if (faults().point_count) return *faults().point_count;                               \
    return STANDIN(zel_##F##_ext_count)(task);                                            \
  }                                                                                       \
  ZEL_API void *zel_##F##_ext_iter(zel_task_t task, int index) {                          \
    return faults().null_everywhere ? nullptr : STANDIN(zel_##F##_ext_iter)(task, index); \
  }
HOSTILE_POINT_FAMILY(yc)
HOSTILE_POINT_FAMILY(yx)
HOSTILE_POINT_FAMILY(yk)
HOSTILE_POINT_FAMILY(dd)
#undef HOSTILE_POINT_FAMILY

#define HOSTILE_VALUE_HANDLE(F)                                                                \
  ZEL_API void *zel_##F##_by_task_appno(zel_task_t task, int appno) {                          \
    return faults().null_everywhere ? nullptr : STANDIN(zel_##F##_by_task_appno)(task, appno); \
  }
HOSTILE_VALUE_HANDLE(yc)
HOSTILE_VALUE_HANDLE(yx)
HOSTILE_VALUE_HANDLE(dd)
#undef HOSTILE_VALUE_HANDLE

#define HOSTILE_VALUE_READ(name, type)                         \
  ZEL_API int name(void *h, type *out) {                       \
    return faults().silent_values ? 1 : STANDIN(name)(h, out); \
  }
HOSTILE_VALUE_READ(zel_yc_get_initflag, uint8_t)
HOSTILE_VALUE_READ(zel_dd_get_initflag, uint8_t)
HOSTILE_VALUE_READ(zel_yc_get_float, float)
HOSTILE_VALUE_READ(zel_dd_get_uint32, uint32_t)
HOSTILE_VALUE_READ(zel_yx_get_bool, uint8_t)
#undef HOSTILE_VALUE_READ

ZEL_API int zel_get_datetime(zel_datetime_t *dt) {
  return faults().silent_values ? 1 : STANDIN(zel_get_datetime)(dt);
}

ZEL_API int zel_timestamp_to_datetime(const void *stamp, zel_datetime_t *dt) {
  return faults().silent_values ? 1 : STANDIN(zel_timestamp_to_datetime)(stamp, dt);
}

ZEL_API int zel_yx_chg_has2(int devNo, int cursor) {
  // A stuck queue must also claim records, or a reader that asks first would never fetch the stuck
  // one. With claims_records alone, the fetch that follows can still return null.
  if (faults().claims_records || faults().stuck_change) return 1;
  return STANDIN(zel_yx_chg_has2)(devNo, cursor);
}

ZEL_API void *zel_yx_chg_get2(int devNo, int *cursor) {
  ++g_state.calls.chg_get2;
  return next_record(faults().stuck_change, g_state.change, STANDIN(zel_yx_chg_get2), devNo,
                     cursor);
}

ZEL_API int zel_yx_soe_has2(int devNo, int cursor) {
  if (faults().claims_records || faults().stuck_soe) return 1;
  return STANDIN(zel_yx_soe_has2)(devNo, cursor);
}

ZEL_API void *zel_yx_soe_get2(int devNo, int *cursor) {
  ++g_state.calls.soe_get2;
  return next_record(faults().stuck_soe, g_state.soe, STANDIN(zel_yx_soe_get2), devNo, cursor);
}

ZEL_API int zel_cmd_has(int devNo) {
  // Affects the question only; zel_cmd_first still forwards and may find no command.
  return faults().claims_records ? 1 : STANDIN(zel_cmd_has)(devNo);
}

ZEL_API void *zel_cmd_first(int devNo) {
  return faults().null_everywhere ? nullptr : STANDIN(zel_cmd_first)(devNo);
}

ZEL_API void *zel_cmd_next(int devNo, void *cmd) {
  ++g_state.calls.cmd_next;
  // Handing back the same command makes a walk that never advances; the null after patience runs
  // out is what lets it end. This check precedes null_everywhere and so overrides it.
  if (faults().stuck_commands) return keep_answering() ? cmd : nullptr;
  if (faults().null_everywhere) return nullptr;
  return STANDIN(zel_cmd_next)(devNo, cmd);
}

ZEL_API void *zel_cmd_get_ack(void *cmd, void *requester) {
  return faults().null_everywhere ? nullptr : STANDIN(zel_cmd_get_ack)(cmd, requester);
}

}  // extern "C"
