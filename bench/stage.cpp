// SPDX-License-Identifier: MIT
#include "stage.h"

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "instance/kz_s_chan.h"

namespace kzbench {

namespace {

// Numbers run on from first and fill each group before the next. With first 32, count 4, perGroup
// 8 and group0 4, points 32 to 35 become orders 0 to 3 of group 4.
void add_groups(std::vector<Point> &out, int first, int count, int perGroup, int group0) {
  for (int i = 0; i < count; ++i) out.push_back({first + i, group0 + i / perGroup, i % perGroup});
}

// Adds one size_t for the allocator's own header to the usable size, so the figure is heap cost,
// not the size asked for. Null counts as 0.
size_t block_bytes(const void *p) {
  return p ? malloc_usable_size(const_cast<void *>(p)) + sizeof(size_t) : 0;
}

// The nodes form a ring, so the walk ends on coming back to head; a null link or an empty ring
// ends it too.
size_t ring_bytes(const kz_s_group_t *head) {
  size_t bytes = 0;
  for (const kz_s_group_t *g = head; g != nullptr;) {
    bytes += block_bytes(g);
    g = g->pNext;
    if (g == head) break;
  }
  return bytes;
}

}  // namespace

PointSet example_station() {
  PointSet p;
  add_groups(p.yc, 0, 96, 32, 0);
  p.yc.push_back({-1, 0, 5});    // not a usable number: no entry
  p.yc.push_back({200, -1, 0});  // no group: an entry without a node
  add_groups(p.yx, 0, 32, 8, 0);
  add_groups(p.yx, 32, 4, 8, 4);
  add_groups(p.yk, 0, 4, 32, 0);
  add_groups(p.dd, 0, 32, 16, 0);
  return p;
}

PointSet full_groups(int ycGroups, int yxGroups, int ddGroups) {
  PointSet p;
  add_groups(p.yc, 0, 32 * ycGroups, 32, 0);
  add_groups(p.yx, 0, 8 * yxGroups, 8, 0);
  add_groups(p.yk, 0, 4, 32, 0);
  add_groups(p.dd, 0, 16 * ddGroups, 16, 0);
  return p;
}

// The last group may be partial: n = 1000 gives yc groups 0 to 31, the last with 8 points, but
// exactly 125 full yx groups.
PointSet per_family(int n) {
  PointSet p;
  add_groups(p.yc, 0, n, 32, 0);
  add_groups(p.yx, 0, n, 8, 0);
  add_groups(p.yk, 0, n, 32, 0);
  add_groups(p.dd, 0, n, 16, 0);
  return p;
}

// The length field counts fc, addr, data and the two checksum bytes, hence 4 plus the data. With
// fc 1, addr 1 and no data the frame is EB 90 04 00 01 01 06 00.
Bytes request(uint8_t fc, uint8_t addr, const Bytes &data) {
  size_t len = 4 + data.size();
  Bytes f(len + 4, 0);
  f[0] = 0xEB;
  f[1] = 0x90;
  f[2] = static_cast<uint8_t>(len & 0xFF);
  f[3] = static_cast<uint8_t>(len >> 8);
  f[4] = fc;
  f[5] = addr;
  std::copy(data.begin(), data.end(), f.begin() + 6);
  // Cuts off the room for the checksum, so the sum runs over the length field up to the data, and
  // the two pushes restore the full size.
  f.resize(len + 2);
  uint16_t sum = 0;
  for (size_t i = 2; i < f.size(); ++i) sum = static_cast<uint16_t>(sum + f[i]);
  f.push_back(static_cast<uint8_t>(sum & 0xFF));
  f.push_back(static_cast<uint8_t>(sum >> 8));
  return f;
}

Stage::Stage(int channels, const PointSet &points, bool values)
    : chans(static_cast<size_t>(channels)) {
  host.set_sec(1000);
  host.set_datetime(zel_datetime_t{2026, 3, 5, 4, 14, 7, 9, 250});
  for (int i = 0; i < channels; ++i) {
    Channel &c = chans[static_cast<size_t>(i)];
    c.task = static_cast<zel_task_t>(i + 1);
    c.devNo = i + 1;
    c.chanNo = i + 1;
    c.taskRec = host.add_task("bench", c.task);
    c.devRec = host.add_device(c.devNo);
    c.chanRec = host.add_channel(c.chanNo);
    // The hook holds a reference into chans, so that vector must not be resized once the stage is
    // built. An armed frame is delivered by one read, cut to room; later reads return 0 until
    // another is armed.
    host.channel(c.chanNo).read_hook = [&c](uint8_t *dst, int room) {
      if (c.armed == nullptr) return 0;
      int n = std::min(room, static_cast<int>(c.armed->size()));
      std::memcpy(dst, c.armed->data(), static_cast<size_t>(n));
      c.armed = nullptr;
      return n;
    };
    configure(c, points, values);
  }
}

// Runs before the members are destroyed, so the handles are released while the host still exists.
Stage::~Stage() { free_all(); }

void Stage::configure(Channel &c, const PointSet &points, bool values) {
  using standin::Family;
  const std::pair<Family, const std::vector<Point> *> families[] = {{Family::yc, &points.yc},
                                                                    {Family::yx, &points.yx},
                                                                    {Family::yk, &points.yk},
                                                                    {Family::dd, &points.dd}};
  for (const auto &[family, list] : families) {
    for (const Point &p : *list) host.add_point(c.task, family, p.appno, p.group, p.order);
  }
  // Without values the points are still configured, which is all that creation needs.
  if (!values) return;
  for (const Point &p : points.yc)
    host.set_yc(c.task, p.appno, 100.0f + static_cast<float>(p.appno));
  for (const Point &p : points.dd)
    host.set_dd(c.task, p.appno, 100000u + static_cast<uint32_t>(p.appno));
  for (const Point &p : points.yx) {
    host.set_yx(c.task, p.appno, p.appno % 3 == 0);
    host.map_yx_no(c.task, yx_no(p.appno), p.appno);
  }
  for (const Point &p : points.yk) host.map_yk_no(c.task, p.appno, 100 + p.appno);
}

// Channels that already have a handle are kept. A failure stops at once and leaves the earlier
// handles for free_all().
bool Stage::create_all() {
  for (Channel &c : chans) {
    if (c.h == nullptr) c.h = zel_protocol_create(c.taskRec, c.devRec, c.chanRec);
    host.take_logs();  // creation reports every table entry
    if (c.h == nullptr) return false;
  }
  return true;
}

// Clearing each handle makes a repeated call harmless and lets create_all() build the instances
// again.
void Stage::free_all() {
  for (Channel &c : chans) {
    if (c.h != nullptr) zel_protocol_free(c.h);
    c.h = nullptr;
  }
}

// Keeps the host's records from growing over a long run while most calls cost just a counter step.
// The counter is shared by all channels of the stage.
void Stage::tidy(Channel &c) {
  if (++calls_ < kTidyEvery) return;
  calls_ = 0;
  host.take_monitor();
  host.take_logs();
  host.channel(c.chanNo).sent.clear();
  if (standin::Device *d = host.device(c.devNo)) d->put_history.clear();
}

DriverBlocks driver_blocks(const zel_protocol_t *h) {
  DriverBlocks b;
  if (h == nullptr) return b;
  const kz_s_chan_t *c = h->pChan;
  b.handle = block_bytes(h);
  b.instance = block_bytes(c);
  for (const kz_s_point_t *t : {c->pYcPoints, c->pYxPoints, c->pYkPoints, c->pDdPoints})
    b.tables += block_bytes(t);
  for (const kz_s_group_t *ring : {c->pYcGroupRing, c->pYxGroupRing, c->pDdGroupRing})
    b.nodes += ring_bytes(ring);
  b.index = block_bytes(c->pModelIndex);
  return b;
}

// The second field of statm is the resident page count: 2,500 pages of 4,096 bytes give
// 10,240,000. An unreadable file gives 0.
size_t resident_bytes() {
  long pages = 0, resident = 0;
  std::FILE *f = std::fopen("/proc/self/statm", "r");
  if (f == nullptr) return 0;
  if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
  std::fclose(f);
  return static_cast<size_t>(resident) * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

}  // namespace kzbench
