// SPDX-License-Identifier: MIT
// Task attributes, addressed by index in the order they were added.
#include <cstring>

#include <standin/host.h>
#include <zel/zelsys.h>

using standin::Host;
using standin::Task;

extern "C" ZEL_API zel_attr_t *zel_task_get_attr_pro(void *taskRec, unsigned char index) {
  Host *host = Host::current();
  Task *task = host ? host->task_by_record(taskRec) : nullptr;
  if (!task || index >= task->attrs.size()) return nullptr;
  return &task->attrs[index];
}

namespace standin {

void Host::add_attr(zel_task_t task, const std::string &key, int32_t value) {
  Task *t = task_by_handle(task);
  if (!t) return;
  zel_attr_t attr{};
  std::strncpy(attr.szName, key.c_str(), sizeof attr.szName - 1);
  attr.iValue = value;
  t->attrs.push_back(attr);
}

}  // namespace standin
