// SPDX-License-Identifier: MIT
// The current Host and the records it owns.
#include <cstring>

#include <standin/host.h>

namespace standin {

namespace {
// The zel_* functions have no context argument: they act on this Host. It is the one
// process-wide piece of state of the stand-in platform, as a real platform has its own.
Host *g_current = nullptr;
}  // namespace

const char *to_string(Family f) {
  switch (f) {
    case Family::yc:
      return "yc";
    case Family::yx:
      return "yx";
    case Family::yk:
      return "yk";
    case Family::dd:
      return "dd";
  }
  return "?";
}

const char *to_string(Level l) {
  switch (l) {
    case Level::debug:
      return "debug";
    case Level::info:
      return "info";
    case Level::warn:
      return "warn";
    case Level::error:
      return "error";
  }
  return "?";
}

Host::Host() : previous_(g_current) { g_current = this; }

Host::~Host() { g_current = previous_; }

Host *Host::current() { return g_current; }

Task *Host::current_task(zel_task_t handle) {
  return g_current ? g_current->task_by_handle(handle) : nullptr;
}

Device *Host::current_device(int devNo) { return g_current ? g_current->device(devNo) : nullptr; }

// Tasks, devices and channels never go away before the Host does, so the look-ups
// keep pointing at live records. Adding a device or channel that exists already writes
// nothing: the calls that find one that way may come from any thread.
zel_task_rec_t *Host::add_task(const std::string &name, zel_task_t handle) {
  Task &t = tasks_.emplace_back();
  t.rec.iTaskNo = static_cast<int32_t>(tasks_.size());
  t.rec.pTask = handle;
  std::strncpy(t.rec.szName, name.c_str(), sizeof t.rec.szName - 1);
  task_by_handle_.emplace(handle, &t);  // a later task of the same handle is not found by it
  task_by_record_.emplace(&t.rec, &t);
  return &t.rec;
}

zel_dev_rec_t *Host::add_device(int devNo) {
  Device *&d = device_by_no_[devNo];
  if (!d) {
    auto &slot = devices_[devNo];
    slot = std::make_unique<Device>();
    d = slot.get();
    d->rec.devNo = devNo;
  }
  return &d->rec;
}

zel_chan_rec_t *Host::add_channel(int chanNo) {
  auto &slot = channels_[chanNo];
  if (!slot) {
    slot = std::make_unique<Channel>();
    slot->rec.chanNo = chanNo;
    channel_by_record_.emplace(&slot->rec, slot.get());
  }
  return &slot->rec;
}

Task *Host::task_by_handle(zel_task_t handle) {
  auto it = task_by_handle_.find(handle);
  return it == task_by_handle_.end() ? nullptr : it->second;
}

Task *Host::task_by_record(void *rec) {
  auto it = task_by_record_.find(rec);
  return it == task_by_record_.end() ? nullptr : it->second;
}

Device *Host::device(int devNo) {
  auto it = device_by_no_.find(devNo);
  return it == device_by_no_.end() ? nullptr : it->second;
}

Channel *Host::channel_by_record(void *rec) {
  auto it = channel_by_record_.find(rec);
  return it == channel_by_record_.end() ? nullptr : it->second;
}

Channel &Host::channel(int chanNo) {
  add_channel(chanNo);
  return *channels_[chanNo];
}

void Host::set_queue_capacity(size_t n) { queue_capacity_ = n == 0 ? 1 : n; }

}  // namespace standin
