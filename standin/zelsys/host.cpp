// SPDX-License-Identifier: MIT
// The current Host and the records it owns.
#include <cstring>

#include <standin/host.h>

namespace standin {

// The zel_* functions have no context argument: they act on this Host.
Host *current_host = nullptr;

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

Host::Host() : previous_(current_host) { current_host = this; }

Host::~Host() { current_host = previous_; }

// Tasks, devices and channels never go away before the Host does, so the look-ups
// keep pointing at live records. Adding a device or channel that exists already writes
// nothing: the calls that find one that way may come from any thread.
zel_task_rec_t *Host::add_task(const std::string &name, zel_task_t handle) {
  Task &t = tasks_.emplace_back();
  t.rec.iTaskNo = static_cast<int32_t>(tasks_.size());
  t.rec.pTask = handle;
  std::strncpy(t.rec.szName, name.c_str(), sizeof t.rec.szName - 1);
  if (!task_by_handle_.find(handle))
    task_by_handle_.set(handle, &t);  // a later task of the same handle is not found by it
  task_by_record_.emplace(&t.rec, &t);
  return &t.rec;
}

zel_dev_rec_t *Host::add_device(int devNo) {
  Device *d = device_by_no_.find(devNo);
  if (!d) {
    auto &slot = devices_[devNo];
    slot = std::make_unique<Device>();
    d = slot.get();
    d->rec.devNo = devNo;
    device_by_no_.set(devNo, d);
  }
  return &d->rec;
}

zel_chan_rec_t *Host::add_channel(int chanNo) {
  Channel *ch = channel_by_no_.find(chanNo);
  if (!ch) {
    auto &slot = channels_[chanNo];
    slot = std::make_unique<Channel>();
    ch = slot.get();
    ch->rec.chanNo = chanNo;
    channel_by_no_.set(chanNo, ch);
  }
  return &ch->rec;
}

Task *Host::task_by_record(void *rec) {
  auto it = task_by_record_.find(rec);
  return it == task_by_record_.end() ? nullptr : it->second;
}

Channel &Host::channel(int chanNo) {
  add_channel(chanNo);
  return *channel_by_no_.find(chanNo);
}

void Host::set_queue_capacity(size_t n) { queue_capacity_ = n == 0 ? 1 : n; }

}  // namespace standin
