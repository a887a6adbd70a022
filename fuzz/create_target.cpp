// SPDX-License-Identifier: MIT
// Creation: the channel and device numbers, the task attributes and the point
// configuration of all four families come from the input; then creation, a few polls of
// every kind and a telecontrol, a reload, and free.
//
// Input: channel number, device number (configuration numbers, see Input::number),
// attribute count (16 bits, % 300) and per attribute a key selector (% 8: the two keys
// the driver reads, near misses of them, the two keys it passes over; 6 and 7: a raw key
// of selector-byte % 24 bytes) and a value; then per family yc, yx, yk, dd a point count
// (16 bits, % 400) and per point its application number, group and order; then the
// bytes that pick the groups and the telecontrol number of the polls.
//
// Beyond the checks of every run: creation succeeds exactly when the channel number is
// not negative, and the point model it builds keeps its invariants.
#include <climits>
#include <string>

#include "harness.h"
#include "input.h"

namespace {

using kzfuzz::Input;
using kztest::Station;

std::string attr_key(Input &in) {
  static const char *const kKeys[] = {"YkLifeCycle",  "YkRespTimeout", "ykLifeCycle",
                                      "YkLifeCycle ", "ResetInterval", "WaitSec"};
  uint8_t sel = in.u8() % 8;
  if (sel < 6) return kKeys[sel];
  std::vector<uint8_t> raw = in.bytes(in.u8() % 24);
  return std::string(raw.begin(), raw.end());
}

void configure(Station &st, Input &in) {
  st.chan_rec->chanNo = in.number();
  st.dev->devNo = in.number();
  int attrs = in.u16() % 300;
  for (int i = 0; i < attrs; ++i) {
    std::string key = attr_key(in);
    st.attr(key, in.number());
  }
  for (standin::Family f :
       {standin::Family::yc, standin::Family::yx, standin::Family::yk, standin::Family::dd}) {
    int n = in.u16() % 400;
    for (int i = 0; i < n; ++i) {
      int appno = in.number();
      int group = in.number();
      int order = in.number();
      st.host.add_point(Station::kTask, f, appno, group, order);
      if (f == standin::Family::yx) st.host.map_yx_no(Station::kTask, appno, appno);
      if (f == standin::Family::yk) st.host.map_yk_no(Station::kTask, appno, appno);
      if (f == standin::Family::yc) st.host.set_yc(Station::kTask, appno, static_cast<float>(i));
      if (f == standin::Family::yx) st.host.set_yx(Station::kTask, appno, (i & 1) != 0);
      if (f == standin::Family::dd) st.host.set_dd(Station::kTask, appno, static_cast<uint32_t>(i));
    }
  }
}

void check_table(const kz_s_point_t *t, int32_t n, const char *family) {
  if (t == nullptr && n != 0) kzfuzz::fail(std::string(family) + ": length without a table");
  for (int32_t i = 0; i < n; ++i) {
    if (t[i].int16PtNo < 0) kzfuzz::fail(std::string(family) + ": negative application number");
    if (i == 0) continue;
    const kz_s_point_t &a = t[i - 1], &b = t[i];
    if (a.GroupNo > b.GroupNo || (a.GroupNo == b.GroupNo && a.OrderInGroup > b.OrderInGroup))
      kzfuzz::fail(std::string(family) + ": table out of order");
  }
}

// One node per group number other than -1, ascending from the head, closed, the node's
// entries all of its group and together every grouped entry of the table.
void check_ring(const kz_s_group_t *head, const kz_s_point_t *t, int32_t n, const char *family) {
  int32_t grouped = 0;
  for (int32_t i = 0; i < n; ++i) grouped += t[i].GroupNo != -1 ? 1 : 0;
  if (head == nullptr) {
    if (grouped != 0) kzfuzz::fail(std::string(family) + ": grouped entries without a ring");
    return;
  }
  int32_t covered = 0, nodes = 0;
  const kz_s_group_t *g = head;
  int last = INT_MIN;
  do {
    if (++nodes > n || g == nullptr) kzfuzz::fail(std::string(family) + ": ring does not close");
    int no = g->pFirst->GroupNo;
    if (no <= last || no == -1) kzfuzz::fail(std::string(family) + ": ring out of order");
    for (int32_t k = 0; k < g->iPointNum; ++k) {
      if (g->pFirst + k >= t + n || g->pFirst[k].GroupNo != no)
        kzfuzz::fail(std::string(family) + ": node covers entries of another group");
    }
    covered += g->iPointNum;
    last = no;
    g = g->pNext;
  } while (g != head);
  if (covered != grouped) kzfuzz::fail(std::string(family) + ": ring misses grouped entries");
}

void check_model(const kz_s_chan_t *c) {
  check_table(c->pYcPoints, c->ycPointNum, "yc");
  check_table(c->pYxPoints, c->yxPointNum, "yx");
  check_table(c->pYkPoints, c->ykPointNum, "yk");
  check_table(c->pDdPoints, c->ddPointNum, "dd");
  check_ring(c->pYcGroupRing, c->pYcPoints, c->ycPointNum, "yc");
  check_ring(c->pYxGroupRing, c->pYxPoints, c->yxPointNum, "yx");
  check_ring(c->pDdGroupRing, c->pDdPoints, c->ddPointNum, "dd");
}

void poll(kzfuzz::Run &run, uint8_t fc, const kztest::Bytes &data = {}) {
  run.st.feed(kztest::request(fc, 1, data));
  run.pass();
}

// Every kind of poll and a telecontrol, with a change and an event waiting.
void exercise(kzfuzz::Run &run, Input &in) {
  Station &st = run.st;
  const kz_s_chan_t *c = st.chan();
  int yx = c->yxPointNum > 0 ? c->pYxPoints[0].int16PtNo : 0;
  st.host.push_change(c->devNo, yx);
  st.host.push_soe(c->devNo, yx, true, zel_datetime_t{2026, 3, 5, 4, 14, 7, 9, 250});
  poll(run, 0xA0, kztest::Bytes(6, 0));
  poll(run, 0xA2, {in.u8()});
  poll(run, 0xA3);
  poll(run, 0xA5, {in.u8()});
  poll(run, 0xA6);
  uint8_t yk = in.u8();
  poll(run, 0xAB, {yk, 0xCC});
  poll(run, 0xAD, {yk});
  if (st.chan() != nullptr) st.host.acknowledge(c->devNo, st.chan(), 0);
  run.pass();
  run.reset(ZEL_RESET_RELOAD);
  poll(run, 0xA2, {in.u8()});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  Input in(data, size);
  kzfuzz::Run run;
  configure(run.st, in);
  bool created = run.create();
  if (created != (run.chan_no() >= 0))
    kzfuzz::fail(created ? "created for a negative channel number"
                         : "creation failed for a valid channel number");
  if (!created) return 0;
  check_model(run.st.chan());
  exercise(run, in);
  return 0;
}
