// SPDX-License-Identifier: MIT
#include "points_support.h"

#include <cstdlib>

namespace kzpoints {

// Copies the first n entries into plain arrays that tests can compare with ==; with n at 0 the
// table is never read, so it may be null.
std::vector<Entry> entries(const kz_s_point_t *table, int32_t n) {
  std::vector<Entry> out;
  for (int32_t i = 0; i < n; ++i)
    out.push_back({table[i].int16PtNo, table[i].GroupNo, table[i].OrderInGroup});
  return out;
}

Ring walk_ring(const kz_s_group_t *head, const kz_s_point_t *table) {
  Ring ring;
  const kz_s_group_t *node = head;
  // The cap ends a walk whose links loop back to a node other than the head; closed then stays
  // false.
  for (int i = 0; node != nullptr && i < 1000; ++i) {
    ring.nodes.push_back(
        {node->pFirst->GroupNo, node->iPointNum, static_cast<long>(node->pFirst - table)});
    node = node->pNext;
    // Tested after the step because the walk starts at the head: a lone node linked to itself
    // gives one entry and closed.
    if (node == head) {
      ring.closed = true;
      break;
    }
  }
  return ring;
}

std::vector<std::string> lines_with(const std::vector<std::string> &lines,
                                    std::string_view needle) {
  std::vector<std::string> out;
  for (const std::string &l : lines) {
    if (l.find(needle) != std::string::npos) out.push_back(l);
  }
  return out;
}

BareChan::BareChan(kztest::Station &st)
    : chan(static_cast<kz_s_chan_t *>(std::calloc(1, sizeof(kz_s_chan_t)))) {
  handle.pTaskRec = st.task;
  handle.pDevRec = st.dev;
  handle.pChanRec = st.chan_rec;
  handle.pChan = chan;
  chan->pProtocol = &handle;
  chan->pTask = st.task->pTask;
  chan->chanNo = st.chan_rec->chanNo;
  chan->devNo = st.dev->devNo;
}

BareChan::~BareChan() {
  // Releases the tables and rings but not the instance, which must still exist here and is freed
  // next.
  kz_s_free(chan);
  std::free(chan);
}

}  // namespace kzpoints
