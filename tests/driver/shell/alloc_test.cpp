// SPDX-License-Identifier: MIT
// Memory: creation takes everything the instance will use and gives it all back when it
// fails; nothing is allocated afterwards, whatever the master sends.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "alloc_probe.h"
#include "station.h"

using kztest::Bytes;
using kztest::Station;

namespace {

// Two groups in each ringed family and one telecontrol point: creation takes the handle,
// the instance, four point tables, the look-up index and six group nodes, in that order.
void configure(Station &st) {
  st.yc(1, 0, 0);
  st.yc(2, 1, 0);
  st.yx(3, 0, 0);
  st.yx(4, 1, 0);
  st.yk(5, 0, 1);
  st.dd(6, 0, 0);
  st.dd(7, 2, 0);
  st.host.map_yk_no(Station::kTask, 5, 1);
}

constexpr uint64_t kCreationAllocs = 13;
constexpr const char *kNodeAllocFailed = "station,chanNo=3,kz_s,设备(7),分配pRetGroup内存失败";

// The nth allocation of creation fails: the two records and every group node are
// required; a point table is not (the instance then works without that family), nor is
// the look-up index (the replies then search the tables and rings).
TEST(Memory, CreationGivesEverythingBackAtEveryFailedAllocation) {
  if (!kztest::alloc_probe_available()) GTEST_SKIP() << "allocator not observable";
  {
    Station st;
    configure(st);
    kztest::reset_driver_allocs();
    ASSERT_TRUE(st.create());
    EXPECT_EQ(kztest::driver_allocs().allocations, kCreationAllocs);
    st.free();
    EXPECT_EQ(kztest::driver_allocs().live(), 0);
  }
  struct TableAlloc {
    uint64_t n;
    kz_s_point_t *kz_s_chan_t::*table;
    int32_t kz_s_chan_t::*count;
  };
  const TableAlloc tables[] = {
      {3, &kz_s_chan_t::pYcPoints, &kz_s_chan_t::ycPointNum},
      {4, &kz_s_chan_t::pYxPoints, &kz_s_chan_t::yxPointNum},
      {5, &kz_s_chan_t::pYkPoints, &kz_s_chan_t::ykPointNum},
      {6, &kz_s_chan_t::pDdPoints, &kz_s_chan_t::ddPointNum},
  };
  constexpr uint64_t kIndexAlloc = 7;
  for (uint64_t n = 1; n <= kCreationAllocs; ++n) {
    SCOPED_TRACE(n);
    Station st;
    configure(st);
    kztest::reset_driver_allocs();
    kztest::fail_driver_alloc_at(n);
    bool created = st.create();
    // Only a group node that cannot be had is logged (the ring's error line); a record,
    // a table or the index is not, and before both records exist nothing is logged.
    std::vector<std::string> lines, errors;
    for (const standin::LogLine &l : st.host.take_logs()) {
      lines.push_back(l.text);
      if (l.level == standin::Level::error) errors.push_back(l.text);
    }
    EXPECT_EQ(errors, n > kIndexAlloc ? std::vector<std::string>{kNodeAllocFailed}
                                      : std::vector<std::string>{});
    if (n <= 2) {
      EXPECT_EQ(lines, std::vector<std::string>{});
    }
    const TableAlloc *table = nullptr;
    for (const TableAlloc &t : tables) table = t.n == n ? &t : table;
    EXPECT_EQ(created, table != nullptr || n == kIndexAlloc);
    if (created && table != nullptr) {
      EXPECT_EQ(st.chan()->*(table->table), nullptr);
      EXPECT_EQ(st.chan()->*(table->count), 0);
    }
    if (created && n == kIndexAlloc) {
      EXPECT_EQ(st.chan()->pModelIndex, nullptr);
      // Same answer as with the index: group 1's value at position 0.
      st.host.set_yc(Station::kTask, 2, 100.0f);
      auto sent = st.exchange(kztest::request(0xA2, 1, {1}));
      ASSERT_EQ(sent.size(), 1u);
      EXPECT_EQ(sent[0].substr(0, 32), "EB 90 36 00 A2 01 00 01 64 00 00");
    }
    st.free();
    EXPECT_EQ(kztest::driver_allocs().live(), 0);
  }
}

// Every kind of request, malformed frames, telecontrols with their acknowledgements,
// queued changes and SOE, resets and a closed channel: no allocation after creation.
TEST(Memory, PassesAllocateNothing) {
  if (!kztest::alloc_probe_available()) GTEST_SKIP() << "allocator not observable";
  Station st;
  configure(st);
  ASSERT_TRUE(st.create());
  kztest::reset_driver_allocs();

  zel_datetime_t when{2026, 3, 5, 4, 14, 7, 9, 250};
  for (int round = 0; round < 3; ++round) {
    st.host.push_change(Station::kDevNo, 3);
    st.host.push_soe(Station::kDevNo, 4, true, when);
    for (int fc = 0; fc <= 0xFF; ++fc) {
      Bytes data;
      if (fc == 0xA0) data = Bytes(6, 0x11);
      if (fc == 0xA2 || fc == 0xA5) data = {static_cast<uint8_t>(round)};
      if (fc == 0xAB) data = {1, 0xCC};
      if (fc == 0xAC || fc == 0xAD) data = {1};
      st.exchange(kztest::request(static_cast<uint8_t>(fc), 1, data));
    }
    st.exchange(kztest::request(0xAB, 1, {1, 0xCC}));
    st.host.acknowledge(Station::kDevNo, st.chan(), 0);
    st.pass(2);
    st.exchange(kztest::request(0xAD, 1, {1}));
    st.host.acknowledge(Station::kDevNo, st.chan(), 0);
    st.pass(2);
    st.exchange(kztest::request(0xA2, 1, {0, 0}));  // wrong length
    st.exchange_hex("EB 90 04 00 A3 01 00 00");     // bad checksum
    st.exchange_hex("EB 90 D0 07");                 // a length that cannot complete
    st.feed(Bytes(1100, 0x55));
    st.pass(3);
    st.host.set_open(Station::kChanNo, false);
    st.pass();
    st.host.set_open(Station::kChanNo, true);
    zel_protocol_reset(st.h, ZEL_RESET_CLOSE);
    zel_protocol_reset(st.h, ZEL_RESET_TIMEOUT);
    zel_protocol_reset(st.h, ZEL_RESET_RELOAD);
    st.clear();
  }
  EXPECT_EQ(kztest::driver_allocs().attempts, 0u);
}

}  // namespace
