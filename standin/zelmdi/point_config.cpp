// SPDX-License-Identifier: MIT
// Point configuration per family and the yx / yk number maps.
#include <standin/host.h>
#include <zel/zelmdi.h>

using standin::Family;
using standin::Host;
using standin::PointConfig;
using standin::Task;

namespace {

// Serves a task's configured points by position and translates yx and yk numbers. A driver takes a
// family's count, asks for a handle at each index below it, and passes the handle to the getters,
// which read the PointConfig it addresses. The Host setters at the end fill the same vectors and
// maps without a lock, so they must finish before drivers read.
std::vector<PointConfig> *points_of(zel_task_t task, Family f) {
  Task *t = Host::current_task(task);
  return t ? &t->points[static_cast<int>(f)] : nullptr;
}

int count(zel_task_t task, Family f) {
  auto *pts = points_of(task, f);
  return pts ? static_cast<int>(pts->size()) : 0;
}

// The handle points into the vector, so a later add_point may reallocate and leave it dangling.
// With 3 points, index 2 gives the last and 3 gives null.
void *iter(zel_task_t task, Family f, int index) {
  auto *pts = points_of(task, f);
  if (!pts || index < 0 || static_cast<size_t>(index) >= pts->size()) return nullptr;
  return &(*pts)[static_cast<size_t>(index)];
}

int appno(void *point) { return point ? static_cast<PointConfig *>(point)->appno : -1; }

// 0 also answers a null handle or an unknown selector, so it can't be told from a configured 0.
int get_int(void *point, int which) {
  if (!point) return 0;
  auto *p = static_cast<PointConfig *>(point);
  return which == 1 ? p->group : which == 2 ? p->order : 0;
}

}  // namespace

extern "C" {

// F is both pasted into the function names and used as the Family enumerator, so the two must be
// spelled alike.
#define ZEL_POINT_FAMILY(F)                                                           \
  ZEL_API int zel_##F##_ext_count(zel_task_t task) { return count(task, Family::F); } \
  ZEL_API void *zel_##F##_ext_iter(zel_task_t task, int index) {                      \
    return iter(task, Family::F, index);                                              \
  }                                                                                   \
  ZEL_API int zel_##F##_ext_get_appno(void *point) { return appno(point); }           \
  ZEL_API int zel_##F##_ext_get_int(void *point, int which) { return get_int(point, which); }
ZEL_POINT_FAMILY(yc)
ZEL_POINT_FAMILY(yx)
ZEL_POINT_FAMILY(yk)
ZEL_POINT_FAMILY(dd)
#undef ZEL_POINT_FAMILY

ZEL_API int zel_yx_no_to_appno(zel_task_t task, int yxNo) {
  Task *t = Host::current_task(task);
  return t ? t->yx_no_index.find(yxNo) : -1;
}

ZEL_API int zel_yk_appno_to_no(zel_task_t task, int appno) {
  Task *t = Host::current_task(task);
  return t ? t->yk_no_index.find(appno) : -1;
}

}  // extern "C"

namespace standin {

// Duplicates are kept, and a point's index is its order of adding.
void Host::add_point(zel_task_t task, Family f, int appno, int group, int order) {
  if (Task *t = task_by_handle(task))
    t->points[static_cast<int>(f)].push_back({appno, group, order});
}

void Host::map_yx_no(zel_task_t task, int yxNo, int appno) {
  if (Task *t = task_by_handle(task)) {
    t->yx_no_to_appno[yxNo] = appno;
    t->yx_no_index.set(yxNo, appno);
  }
}

void Host::map_yk_no(zel_task_t task, int appno, int ykNo) {
  if (Task *t = task_by_handle(task)) {
    t->yk_appno_to_no[appno] = ykNo;
    t->yk_no_index.set(appno, ykNo);
  }
}

}  // namespace standin
