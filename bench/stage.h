// SPDX-License-Identifier: MIT
// The stage every benchmark runs on: one stand-in host with one or more channels, each
// with its own task, device, channel record and driver instance.
//
// Requests reach a driver through the channel's read hook, as bytes from a socket would:
// the next host read of the channel hands out the armed request, every later one
// nothing. The host keeps what drivers record (monitor records, log lines, sent frames,
// the command history); tidy() drops it every kTidyEvery calls, so that a long run does
// not grow and every cycle and its floor pay the same share of it.
#ifndef KZ_BENCH_STAGE_H
#define KZ_BENCH_STAGE_H

#include <cstdint>
#include <vector>

#include <standin/host.h>
#include <zel/zel_protocol.h>

namespace kzbench {

using Bytes = std::vector<uint8_t>;

struct Point {
  int appno;
  int group;
  int order;
};

// A point configuration, family by family.
struct PointSet {
  std::vector<Point> yc, yx, yk, dd;
};

// The points of the example station (examples/station.toml): telemetry groups 0 to 2 of
// 32, one point without a usable number and one without a group; teleindication groups
// 0 to 3 of 8 and group 4 of 4; four telecontrol points; energy groups 0 and 1 of 16.
PointSet example_station();
// Full groups: yc groups of 32, yx groups of 8, dd groups of 16, numbered from 0, with
// application numbers from 0 in each family; yk points 0 to 3.
PointSet full_groups(int ycGroups, int yxGroups, int ddGroups);
// n points in each family, in full groups as above (the yk points in one group).
PointSet per_family(int n);

// Host yx number of a teleindication point, as change and SOE records carry it.
inline int yx_no(int appno) { return appno + 1000; }

// A request frame with its length field and checksum.
Bytes request(uint8_t fc, uint8_t addr, const Bytes &data = {});

struct Channel {
  zel_task_t task = 0;
  int devNo = 0;
  int chanNo = 0;
  zel_task_rec_t *taskRec = nullptr;
  zel_dev_rec_t *devRec = nullptr;
  zel_chan_rec_t *chanRec = nullptr;
  zel_protocol_t *h = nullptr;
  const Bytes *armed = nullptr;  // handed out by the next read
};

class Stage {
 public:
  static constexpr int kTidyEvery = 256;

  // `values`: every configured point gets a valid value and its yx number is mapped.
  Stage(int channels, const PointSet &points, bool values);
  ~Stage();
  Stage(const Stage &) = delete;
  Stage &operator=(const Stage &) = delete;

  // Creates the driver instance of every channel; false if one creation failed.
  bool create_all();
  void free_all();

  void arm(Channel &c, const Bytes &req) { c.armed = &req; }
  // Drops what the host recorded, every kTidyEvery calls (one channel's sent frames).
  void tidy(Channel &c);

  standin::Host host;
  std::vector<Channel> chans;  // sized once: the read hooks point at their elements

 private:
  void configure(Channel &c, const PointSet &points, bool values);
  int calls_ = 0;
};

// Bytes the driver holds for an instance, block by block, as the allocator counts them:
// usable size plus its per-block header.
struct DriverBlocks {
  size_t handle = 0;    // zel_protocol_t
  size_t instance = 0;  // kz_s_chan_t
  size_t tables = 0;    // the four point tables
  size_t nodes = 0;     // the group nodes of the three rings
  size_t index = 0;     // the model index
  size_t total() const { return handle + instance + tables + nodes + index; }
};
DriverBlocks driver_blocks(const zel_protocol_t *h);
inline size_t driver_bytes(const zel_protocol_t *h) { return driver_blocks(h).total(); }
// Resident memory of the process.
size_t resident_bytes();

}  // namespace kzbench

#endif  // KZ_BENCH_STAGE_H
