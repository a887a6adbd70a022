// SPDX-License-Identifier: MIT
// The model index answers exactly what the searches over tables and rings answer, so
// every reply is the same frame with and without it. Configurations are drawn at random
// (fixed seeds) to be full of what makes the searches differ from a plain map: gaps,
// repeated and negative positions, entries of group -1, groups beyond 255, groups of
// more than 255 entries, and application numbers shared by several entries.
#include "points/model_index.h"

#include <random>
#include <set>

#include "reply_util.h"

namespace kztest {
namespace {

struct Drawn {
  std::set<int> groups;  // every group number configured in a ringed family
  std::vector<int> yxAppnos;
};

// Draws a configuration onto the station (before create()).
Drawn draw(Station &s, uint32_t seed) {
  std::mt19937 rng(seed);
  auto pick = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  const int groupPool[] = {-1, 0, 1, 2, 3, 5, 8, 13, 100, 193, 194, 255, 256, 300, -7};
  Drawn d;
  for (standin::Family f : {standin::Family::yc, standin::Family::yx, standin::Family::dd}) {
    int groups = pick(0, 8);
    for (int gi = 0; gi < groups; ++gi) {
      int group = groupPool[pick(0, static_cast<int>(std::size(groupPool)) - 1)];
      d.groups.insert(group);
      int size = pick(0, 9) == 0 ? pick(250, 300) : pick(1, 12);
      int order = pick(-2, 2);
      for (int i = 0; i < size; ++i) {
        order += pick(0, 3) == 0 ? pick(-1, 3) : 1;  // mostly in sequence, with gaps and repeats
        int appno = pick(0, 20) == 0 ? pick(-3, -1) : pick(0, 400);
        s.host.add_point(Station::kTask, f, appno, group, order);
        if (f == standin::Family::yx) d.yxAppnos.push_back(appno);
      }
    }
  }
  for (int appno = 0; appno <= 400; ++appno) {
    if (pick(0, 6) != 0)
      s.host.set_yc(Station::kTask, appno, static_cast<float>(pick(-3000, 5000)),
                    static_cast<uint8_t>(pick(0, 5) == 0 ? 0 : 1));
    if (pick(0, 6) != 0)
      s.host.set_dd(Station::kTask, appno, static_cast<uint32_t>(rng()),
                    static_cast<uint8_t>(pick(0, 5) == 0 ? 2 : 1));
    if (pick(0, 6) != 0) s.host.set_yx(Station::kTask, appno, pick(0, 1) == 1, pick(0, 8) != 0);
    s.host.map_yx_no(Station::kTask, yx_no(appno), appno);
  }
  return d;
}

// Changes and SOE events of drawn and unknown points.
void queue_events(Station &s, const Drawn &d, uint32_t seed) {
  std::mt19937 rng(seed);
  for (int i = 0; i < 40 && !d.yxAppnos.empty(); ++i) {
    int appno = i % 7 == 6 ? 9999 : d.yxAppnos[rng() % d.yxAppnos.size()];
    s.host.push_change(Station::kDevNo, yx_no(appno));
    if (i % 3 == 0) s.host.push_soe(Station::kDevNo, yx_no(appno), i % 2 == 0, at_ms(i));
  }
}

// Polls every group number of the configuration (and one that is missing) for
// telemetry and energy, all teleindication and SOE. Returns the frames and error lines,
// in order.
std::vector<std::string> poll_everything(Station &s, const Drawn &d) {
  std::vector<std::string> out;
  auto ask = [&](const Bytes &req) {
    for (const std::string &f : s.exchange(req)) out.push_back(f);
    for (const std::string &l : s.logs(Level::error)) out.push_back(l);
  };
  std::set<int> groups = d.groups;
  groups.insert(77);
  for (int g : groups) {
    ask(request(0xA2, 1, {static_cast<uint8_t>(g)}));
    ask(request(0xA5, 1, {static_cast<uint8_t>(g)}));
  }
  ask(request(0xA3, 1));
  ask(request(0xA6, 1));
  ask(request(0xA6, 1));
  return out;
}

TEST(ModelIndex, RepliesAreTheSameWithAndWithoutIt) {
  for (uint32_t seed = 1; seed <= 60; ++seed) {
    SCOPED_TRACE(seed);
    Station s;
    Drawn d = draw(s, seed);
    ASSERT_TRUE(s.create());
    ASSERT_NE(pts_model_index_of(s.chan()), nullptr);
    queue_events(s, d, seed);
    s.clear();
    std::vector<std::string> indexed = poll_everything(s, d);

    zel_protocol_reset(s.h, ZEL_RESET_RELOAD);  // cursors back to the start of the queues
    s.clear();
    pts_model_index *ix = s.chan()->pModelIndex;
    s.chan()->pModelIndex = nullptr;
    std::vector<std::string> searched = poll_everything(s, d);
    s.chan()->pModelIndex = ix;
    ASSERT_EQ(indexed.size(), searched.size());
    for (size_t i = 0; i < indexed.size(); ++i) ASSERT_EQ(indexed[i], searched[i]) << i;
  }
}

// The first entry at a position among the count read as 8 bits, found by search.
const kz_s_point_t *search_position(const kz_s_group_t *g, int order) {
  for (uint8_t j = 0; j < static_cast<uint8_t>(g->iPointNum); ++j) {
    if (g->pFirst[j].OrderInGroup == order) return &g->pFirst[j];
  }
  return nullptr;
}

void expect_ring_answers(const pts_ring_index_t &ri, const kz_s_group_t *head) {
  const kz_s_group_t *g = head;
  int32_t nodes = 0;
  do {
    if (g == nullptr) break;
    int32_t k = pts_index_ordinal(&ri, g);
    ASSERT_EQ(k, nodes);
    for (int order = 0; order < ri.positions; ++order)
      EXPECT_EQ(pts_index_entry_at(&ri, k, order), search_position(g, order)) << order;
    ++nodes;
    g = g->pNext;
  } while (g != head);
  EXPECT_EQ(nodes, ri.nodeCount);
}

TEST(ModelIndex, LookUpsAnswerWhatTheSearchesFind) {
  for (uint32_t seed = 1000; seed <= 1040; ++seed) {
    SCOPED_TRACE(seed);
    Station s;
    draw(s, seed);
    ASSERT_TRUE(s.create());
    kz_s_chan_t *c = s.chan();
    const pts_model_index_t *ix = pts_model_index_of(c);
    ASSERT_NE(ix, nullptr);
    expect_ring_answers(ix->yc, c->pYcGroupRing);
    expect_ring_answers(ix->yx, c->pYxGroupRing);
    expect_ring_answers(ix->dd, c->pDdGroupRing);
    for (int32_t i = 0; i < c->yxPointNum; ++i) {
      int known = 0;
      const kz_s_point_t *p = &c->pYxPoints[i];
      EXPECT_EQ(pts_index_node_of(&ix->yx, p, &known),
                kz_s_find_yxGroupPtr_by_yxGroupNo(c, p->GroupNo));
      EXPECT_EQ(known, 1);
    }
    for (int appno = -2; appno <= 402; ++appno) {
      auto n = static_cast<int16_t>(appno);
      EXPECT_EQ(pts_index_yx_entry(ix, n), kz_s_find_yxPoint_by_AppNo(c, n)) << appno;
    }
    for (int16_t g = 0; g < KZ_S_INDEX_GROUP_NOS; ++g)
      EXPECT_EQ(pts_index_yx_group(ix, g), kz_s_find_yxGroupPtr_by_yxGroupNo(c, g)) << g;
  }
}

}  // namespace
}  // namespace kztest
