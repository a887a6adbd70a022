// SPDX-License-Identifier: MIT
// What one poll of a source reads: the fewest read requests that cover every point the
// source supplies (telecontrol points are written, not read), and where in the answers
// each point's value lies. Per table, points whose addresses touch or overlap share a
// request, up to the most one request may read (125 registers, 2000 bits); addresses
// between points are never read, since a device may refuse them.
#ifndef ZELHOST_POLL_PLAN_H
#define ZELHOST_POLL_PLAN_H

#include <vector>

#include <standin/host.h>

#include "station/station.h"

namespace zelhost {

inline constexpr int kMaxReadRegisters = 125;
inline constexpr int kMaxReadBits = 2000;

struct ReadBlock {
  ModbusTable table;
  int address;  // first address read
  int count;    // registers or bits
};

struct PointSlot {
  standin::Family family;
  int appno;
  const PointSource *map;
  int block;   // index into PollPlan::blocks
  int offset;  // of the point's first register or bit in the block's answer
};

struct PollPlan {
  std::vector<ReadBlock> blocks;
  std::vector<PointSlot> points;  // in the station's order
};

// The plan of source `source`; points with a negative application number are read too
// (the driver skips them, the host still holds their values).
PollPlan plan_polls(const Station &s, int source);

}  // namespace zelhost

#endif  // ZELHOST_POLL_PLAN_H
