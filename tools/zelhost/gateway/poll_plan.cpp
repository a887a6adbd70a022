// SPDX-License-Identifier: MIT
#include "gateway/poll_plan.h"

#include <algorithm>

namespace zelhost {

namespace {

using standin::Family;

// Spans get sorted while PollPlan::points keeps its order; `slot` leads from a span back to its
// point.
struct Span {
  ModbusTable table;
  int first, last;  // addresses
  size_t slot;      // index into PollPlan::points
};

Span span_of(const PointSource &m, size_t slot) {
  // A single bit, even one inside a register, takes one address; a two-word value at 100 covers
  // 100 and 101.
  int width = m.bit >= 0 || m.type == ValueType::bit ? 1 : words_of(m.type);
  return {m.table, m.address, m.address + width - 1, slot};
}

int max_count(ModbusTable t) { return is_register_table(t) ? kMaxReadRegisters : kMaxReadBits; }

}  // namespace

PollPlan plan_polls(const Station &s, int source) {
  PollPlan plan;
  std::vector<Span> spans;
  for (Family f : {Family::yc, Family::yx, Family::dd}) {
    for (const Point &p : points(s, f)) {
      if (!p.source || p.source->source != source) continue;
      spans.push_back(span_of(*p.source, plan.points.size()));
      // Keeps the address of the point's source, so the station must outlive the plan.
      plan.points.push_back({f, p.appno, &*p.source, 0, 0});
    }
  }
  // Sorted, a span need only be compared with the last block.
  std::sort(spans.begin(), spans.end(), [](const Span &a, const Span &b) {
    return a.table != b.table ? a.table < b.table : a.first < b.first;
  });
  for (const Span &sp : spans) {
    ReadBlock *b = plan.blocks.empty() ? nullptr : &plan.blocks.back();
    // Touching or overlapping spans join: a block of 10 to 13 takes in 14 but not 15. The max
    // keeps a span inside the block from shrinking it.
    bool joins = b && b->table == sp.table && sp.first <= b->address + b->count &&
                 std::max(sp.last + 1, b->address + b->count) - b->address <= max_count(sp.table);
    if (joins)
      b->count = std::max(sp.last + 1, b->address + b->count) - b->address;
    else
      plan.blocks.push_back({sp.table, sp.first, sp.last - sp.first + 1});
    PointSlot &slot = plan.points[sp.slot];
    slot.block = static_cast<int>(plan.blocks.size()) - 1;
    slot.offset = sp.first - plan.blocks.back().address;
  }
  return plan;
}

}  // namespace zelhost
