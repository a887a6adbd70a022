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

zel_task_rec_t *Host::add_task(const std::string &name, zel_task_t handle) {
  Task &t = tasks_.emplace_back();
  t.rec.iTaskNo = static_cast<int32_t>(tasks_.size());
  t.rec.pTask = handle;
  std::strncpy(t.rec.szName, name.c_str(), sizeof t.rec.szName - 1);
  return &t.rec;
}

zel_dev_rec_t *Host::add_device(int devNo) {
  auto &slot = devices_[devNo];
  if (!slot) slot = std::make_unique<Device>();
  slot->rec.devNo = devNo;
  return &slot->rec;
}

zel_chan_rec_t *Host::add_channel(int chanNo) {
  auto &slot = channels_[chanNo];
  if (!slot) slot = std::make_unique<Channel>();
  slot->rec.chanNo = chanNo;
  return &slot->rec;
}

Task *Host::task_by_handle(zel_task_t handle) {
  for (Task &t : tasks_) {
    if (t.rec.pTask == handle) return &t;
  }
  return nullptr;
}

Task *Host::task_by_record(void *rec) {
  for (Task &t : tasks_) {
    if (&t.rec == rec) return &t;
  }
  return nullptr;
}

Device *Host::device(int devNo) {
  auto it = devices_.find(devNo);
  return it == devices_.end() ? nullptr : it->second.get();
}

Channel *Host::channel_by_record(void *rec) {
  for (auto &[no, ch] : channels_) {
    if (&ch->rec == rec) return ch.get();
  }
  return nullptr;
}

Channel &Host::channel(int chanNo) {
  add_channel(chanNo);
  return *channels_[chanNo];
}

void Host::set_queue_capacity(size_t n) { queue_capacity_ = n == 0 ? 1 : n; }

}  // namespace standin
