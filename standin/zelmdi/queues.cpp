// SPDX-License-Identifier: MIT
// Changed-teleindication and SOE queues of a device.
//
// Each queue keeps at most queue_capacity() records; a push beyond drops the oldest.
// A reader's cursor is the sequence number of its next record, so several readers
// (driver instances) read one queue independently. A cursor that has fallen behind the
// oldest kept record resumes at the oldest, and the host logs how many it lost. A queue
// is pushed by whoever feeds the device and read by its drivers, on any threads: every
// access takes the queue's lock, which is the device's alone.
#include <cstring>
#include <string>

#include <standin/host.h>
#include <zel/zelmdi.h>

using standin::Device;
using standin::Host;
using standin::Level;
using standin::SeqQueue;

namespace {

template <typename Record>
int has(const SeqQueue<Record> &q, int cursor) {
  std::lock_guard<std::mutex> hold(q.lock);
  return static_cast<int64_t>(cursor) < q.next_seq() ? 1 : 0;
}

// The record stays where it is until it is the oldest of a full queue and another is
// pushed: the driver reads it at once, long before that.
template <typename Record>
void *get(Host &host, int devNo, SeqQueue<Record> &q, int *cursor, standin::Queue which) {
  const char *what = which == standin::Queue::change ? "change" : "SOE";
  int64_t c = *cursor;
  int64_t lost = 0;
  Record *r = nullptr;
  {
    std::lock_guard<std::mutex> hold(q.lock);
    if (c < q.first_seq) {
      lost = q.first_seq - c;
      c = q.first_seq;
    }
    if (c < q.next_seq()) r = &q.records[static_cast<size_t>(c++ - q.first_seq)];
  }
  if (lost > 0)
    host.log(Level::warn, "standin: device " + std::to_string(devNo) + " " + what +
                              " reader lost " + std::to_string(lost) + " records");
  *cursor = static_cast<int>(c);
  if (r && host.on_taken) host.on_taken(devNo, which, c);
  return r;
}

template <typename Record>
int64_t push(SeqQueue<Record> &q, const Record &r, size_t capacity) {
  std::lock_guard<std::mutex> hold(q.lock);
  int64_t seq = q.next_seq();
  q.records.push_back(r);
  while (q.records.size() > capacity) {
    q.records.pop_front();
    ++q.first_seq;
  }
  return seq;
}

Device *device_of(int devNo) { return Host::current_device(devNo); }

}  // namespace

extern "C" {

ZEL_API int zel_yx_chg_has2(int devNo, int cursor) {
  Device *d = device_of(devNo);
  return d ? has(d->changes, cursor) : 0;
}

ZEL_API void *zel_yx_chg_get2(int devNo, int *cursor) {
  Device *d = device_of(devNo);
  return d && cursor ? get(*Host::current(), devNo, d->changes, cursor, standin::Queue::change)
                     : nullptr;
}

ZEL_API int zel_yx_soe_has2(int devNo, int cursor) {
  Device *d = device_of(devNo);
  return d ? has(d->soe, cursor) : 0;
}

ZEL_API void *zel_yx_soe_get2(int devNo, int *cursor) {
  Device *d = device_of(devNo);
  return d && cursor ? get(*Host::current(), devNo, d->soe, cursor, standin::Queue::soe) : nullptr;
}

}  // extern "C"

namespace standin {

int64_t Host::push_change(int devNo, int yxNo) {
  add_device(devNo);
  zel_yx_chg_t rec{};
  rec.iYxNo = yxNo;
  return push(device(devNo)->changes, rec, queue_capacity_);
}

int64_t Host::push_soe(int devNo, int yxNo, bool state, const zel_datetime_t &when) {
  add_device(devNo);
  zel_soe_t rec{};
  rec.iYxNo = yxNo;
  rec.byState = state ? 1 : 0;
  int64_t ms = datetime_to_stamp_ms(when, zone_);
  std::memcpy(rec.stamp, &ms, sizeof ms);
  return push(device(devNo)->soe, rec, queue_capacity_);
}

}  // namespace standin
