// SPDX-License-Identifier: MIT
// Current values. A value handle is the address of the value in its task's store; it
// stays valid until the value is removed.
//
// The driver asks for a telemetry or counter value's init flag, then, when it is 1, for
// the value: two calls. Both answers come from one read of the pair, kept for the calling
// thread between them, so that a writer on another thread cannot make the driver send
// the value of a reading that was not valid under the flag of one that was.
#include <standin/host.h>
#include <zel/zelmdi.h>

using standin::Family;
using standin::Host;
using standin::Task;

namespace {

Task *task_of(zel_task_t task) { return Host::current_task(task); }

// The pair whose flag the calling thread read last, until its value is read. Reached
// from a fixed offset of the thread (initial-exec): the driver reads it for every value.
struct FlagRead {
  const void *handle = nullptr;
  uint64_t word = 0;
};
thread_local FlagRead last_flag_read STANDIN_TLS;

template <typename T>
uint8_t read_flag(const void *h) {
  uint64_t word = static_cast<const standin::ValuePair<T> *>(h)->word();
  last_flag_read = {h, word};
  return standin::ValuePair<T>::unpack(word).flag;
}

template <typename T>
T read_value(const void *h) {
  FlagRead seen = last_flag_read;
  last_flag_read = {};
  uint64_t word =
      seen.handle == h ? seen.word : static_cast<const standin::ValuePair<T> *>(h)->word();
  return standin::ValuePair<T>::unpack(word).value;
}

void *find_value(Task *t, Family f, int appno) {
  return t ? t->handles[static_cast<int>(f)].find(appno) : nullptr;
}

}  // namespace

extern "C" {

ZEL_API void *zel_yc_by_task_appno(zel_task_t task, int appno) {
  return find_value(task_of(task), Family::yc, appno);
}

ZEL_API void *zel_yx_by_task_appno(zel_task_t task, int appno) {
  return find_value(task_of(task), Family::yx, appno);
}

ZEL_API void *zel_dd_by_task_appno(zel_task_t task, int appno) {
  return find_value(task_of(task), Family::dd, appno);
}

ZEL_API int zel_yc_get_initflag(void *h, uint8_t *flag) {
  if (!h || !flag) return 0;
  *flag = read_flag<float>(h);
  return 1;
}

ZEL_API int zel_dd_get_initflag(void *h, uint8_t *flag) {
  if (!h || !flag) return 0;
  *flag = read_flag<uint32_t>(h);
  return 1;
}

ZEL_API int zel_yc_get_float(void *h, float *v) {
  if (!h || !v) return 0;
  *v = read_value<float>(h);
  return 1;
}

ZEL_API int zel_dd_get_uint32(void *h, uint32_t *v) {
  if (!h || !v) return 0;
  *v = read_value<uint32_t>(h);
  return 1;
}

ZEL_API int zel_yx_get_bool(void *h, uint8_t *v) {
  if (!h || !v) return 0;
  Task::YxValue::Read yx = static_cast<Task::YxValue *>(h)->read();
  if (!yx.flag) return 0;
  *v = yx.value;
  return 1;
}

}  // extern "C"

namespace standin {

namespace {

// Stores the value and, for a new one, its handle; stored values keep their addresses
// until erased. The value of a known application number changes in place, touching
// neither the store's index nor the handles, so drivers on other threads may read meanwhile.
template <typename Value>
void store(Task *t, standin::ValueStore<Value> &values, Family f, int appno, const Value &v) {
  auto [at, fresh] = values.try_emplace(appno, v);
  if (!fresh) {
    *at = v;
    return;
  }
  t->handles[static_cast<int>(f)].set(appno, at);
}

}  // namespace

void Host::set_yc(zel_task_t task, int appno, float v, uint8_t initflag) {
  if (Task *t = task_by_handle(task)) store(t, t->yc, Family::yc, appno, {v, initflag});
}

void Host::set_dd(zel_task_t task, int appno, uint32_t v, uint8_t initflag) {
  if (Task *t = task_by_handle(task)) store(t, t->dd, Family::dd, appno, {v, initflag});
}

void Host::set_yx(zel_task_t task, int appno, bool state, bool readable) {
  if (Task *t = task_by_handle(task))
    store(t, t->yx, Family::yx, appno,
          {static_cast<uint8_t>(state ? 1 : 0), static_cast<uint8_t>(readable ? 1 : 0)});
}

void Host::set_values(zel_task_t task, const std::vector<ValueUpdate> &updates) {
  Task *t = task_by_handle(task);
  if (!t) return;
  for (const ValueUpdate &u : updates) {
    uint8_t flag = u.valid ? 1 : 0;
    switch (u.family) {
      case Family::yc:
        store(t, t->yc, Family::yc, u.appno, {static_cast<float>(u.value), flag});
        break;
      case Family::dd:
        store(t, t->dd, Family::dd, u.appno, {static_cast<uint32_t>(u.value), flag});
        break;
      case Family::yx:
        store(t, t->yx, Family::yx, u.appno, {static_cast<uint8_t>(u.value != 0 ? 1 : 0), flag});
        break;
      case Family::yk:
        break;
    }
  }
}

void Host::remove_value(zel_task_t task, Family f, int appno) {
  Task *t = task_by_handle(task);
  if (!t) return;
  t->handles[static_cast<int>(f)].erase(appno);
  switch (f) {
    case Family::yc:
      t->yc.erase(appno);
      break;
    case Family::yx:
      t->yx.erase(appno);
      break;
    case Family::dd:
      t->dd.erase(appno);
      break;
    case Family::yk:
      break;
  }
}

}  // namespace standin
