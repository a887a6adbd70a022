// SPDX-License-Identifier: MIT
// Rigs of single passes: idle, and one request answered.
//
// Queues that a reply reads (changes, SOE) are filled once; before every pass the
// driver's cursor is put back to the start, as if the same records had just arrived,
// and the floor reads them the same way with a cursor of its own. Each rig checks at
// set-up that its floor sends a frame of the same size as the driver does.
#include <cstdio>
#include <cstdlib>
#include <memory>

#include <zel/zelsys.h>

#include "app/texts_gbk.h"
#include "floors.h"
#include "instance/kz_s_chan.h"
#include "rigs.h"
#include "shell/texts_gbk.h"
#include "stage.h"

namespace kzbench {

namespace {

class IdleRig : public Rig {
 public:
  IdleRig() : stage_(1, example_station(), true) {
    if (!stage_.create_all()) std::abort();
  }
  void driver() override { zel_protocol_loop(stage_.chans[0].h); }
  void floor() override { floor_idle(stage_.chans[0]); }

 private:
  Stage stage_;
};

class ReplyRig : public Rig {
 public:
  ReplyRig(const PointSet &points, Bytes req, FloorReply floorDef)
      : stage_(1, points, true), req_(std::move(req)), floorDef_(floorDef) {}

  // After the queues are filled and the context is set: creates the instance and
  // checks the floor against it.
  void start(std::shared_ptr<void> ctx) {
    ctx_ = std::move(ctx);
    if (!stage_.create_all()) std::abort();
    size_t sent = frame_size(&ReplyRig::driver), floorSent = frame_size(&ReplyRig::floor);
    if (sent == 0 || sent != floorSent) {
      std::fprintf(stderr, "floor sends %zu bytes where the driver sends %zu\n", floorSent, sent);
      std::abort();
    }
  }

  void driver() override {
    Channel &c = stage_.chans[0];
    stage_.arm(c, req_);
    c.h->pChan->yxChgCursor = 0;
    c.h->pChan->soeCursor = 0;
    zel_protocol_loop(c.h);
    stage_.tidy(c);
  }

  void floor() override {
    Channel &c = stage_.chans[0];
    stage_.arm(c, req_);
    floor_pass(c, floorDef_, ctx_.get());
    stage_.tidy(c);
  }

  void search() override {
    kz_s_chan_t *chan = stage_.chans[0].h->pChan;
    pts_model_index *ix = chan->pModelIndex;
    chan->pModelIndex = nullptr;
    driver();
    chan->pModelIndex = ix;
  }

  Stage &stage() { return stage_; }
  Channel &channel() { return stage_.chans[0]; }

 private:
  size_t frame_size(void (ReplyRig::*run)()) {
    (this->*run)();
    std::vector<std::vector<uint8_t>> sent = stage_.host.take_sent(channel().chanNo);
    return sent.size() == 1 ? sent[0].size() : 0;
  }

  Stage stage_;
  Bytes req_;
  FloorReply floorDef_;
  std::shared_ptr<void> ctx_;
};

std::vector<int> run_of(int first, int count) {
  std::vector<int> v;
  for (int i = 0; i < count; ++i) v.push_back(first + i);
  return v;
}

}  // namespace

std::unique_ptr<Rig> idle_rig() { return std::make_unique<IdleRig>(); }

std::unique_ptr<Rig> time_sync_rig() {
  auto rig =
      std::make_unique<ReplyRig>(example_station(), request(0xA0, 1, Bytes(6, 0)),
                                 FloorReply{KZ_S_TXT_DESC_TIME_SYNC, KZ_S_TXT_REPLY_TIME_SYNC, 0xA0,
                                            nullptr, nullptr, floor_sync_reply});
  rig->start(nullptr);
  return rig;
}

std::unique_ptr<Rig> empty_reply_rig() {
  auto rig = std::make_unique<ReplyRig>(example_station(), request(0xA1, 1),
                                        FloorReply{KZ_S_TXT_DESC_TIME_MEASURE, KZ_S_TXT_REPLY_NULL,
                                                   0xA1, nullptr, nullptr, floor_null_reply});
  rig->start(nullptr);
  return rig;
}

// The change of group g is for its point at position g % 8.
std::unique_ptr<Rig> telemetry_rig(int changedGroups) {
  auto rig = std::make_unique<ReplyRig>(full_groups(1, 98, 1), request(0xA2, 1, {0}),
                                        FloorReply{KZ_S_TXT_DESC_YC_CHGYX, KZ_S_TXT_REPLY_YC_CHGYX,
                                                   0xA2, nullptr, nullptr, floor_yc_reply});
  auto ctx = std::make_shared<YcGroupCtx>();
  ctx->ycAppnos = run_of(0, 32);
  for (int g = 0; g < changedGroups; ++g) {
    rig->stage().host.push_change(rig->channel().devNo, yx_no(8 * g + g % 8));
    ctx->changedGroupNos.push_back(g);
    for (int appno : run_of(8 * g, 8)) ctx->yxAppnos.push_back(appno);
  }
  rig->start(ctx);
  return rig;
}

std::unique_ptr<Rig> all_yx_rig(int groups) {
  auto rig = std::make_unique<ReplyRig>(full_groups(1, groups, 1), request(0xA3, 1),
                                        FloorReply{KZ_S_TXT_DESC_ALL_YX, KZ_S_TXT_REPLY_ALL_YX,
                                                   0xA3, nullptr, nullptr, floor_allyx_reply});
  auto ctx = std::make_shared<AllYxCtx>();
  ctx->groups = groups;
  ctx->yxAppnos = run_of(0, 8 * groups);
  rig->start(ctx);
  return rig;
}

std::unique_ptr<Rig> energy_rig() {
  auto rig = std::make_unique<ReplyRig>(
      full_groups(1, 1, 1), request(0xA5, 1, {0}),
      FloorReply{KZ_S_TXT_DESC_DD, KZ_S_TXT_REPLY_DD, 0xA5, nullptr, nullptr, floor_dd_reply});
  auto ctx = std::make_shared<DdCtx>();
  ctx->appnos = run_of(0, 16);
  rig->start(ctx);
  return rig;
}

// Events of points in the four full teleindication groups of the example station.
std::unique_ptr<Rig> soe_rig(int events) {
  auto rig = std::make_unique<ReplyRig>(
      example_station(), request(0xA6, 1),
      FloorReply{KZ_S_TXT_DESC_SOE, KZ_S_TXT_REPLY_SOE, 0xA6, nullptr, nullptr, floor_soe_reply});
  for (int i = 0; i < events; ++i) {
    zel_datetime_t when{2026, 3, 5, 4, 14, 7, i, 10 * i};
    rig->stage().host.push_soe(rig->channel().devNo, yx_no(i % 32), i % 2 == 0, when);
  }
  auto ctx = std::make_shared<SoeCtx>();
  ctx->events = events;
  rig->start(ctx);
  return rig;
}

// Telecontrol number 1 is the example station's point of application number 1.
std::unique_ptr<Rig> select_rig() {
  auto rig =
      std::make_unique<ReplyRig>(example_station(), request(0xAB, 1, {1, 0xCC}),
                                 FloorReply{KZ_S_TXT_DESC_YK_SEL, KZ_S_TXT_DESC_YK_CONF, 0xAB,
                                            floor_select_receive, floor_select_supervise, nullptr});
  auto ctx = std::make_shared<SelectCtx>();
  ctx->appno = 1;
  ctx->ykNo = 1;
  ctx->action = 0xCC;
  rig->start(ctx);
  // The requester is known once the instance exists; start() ran one floor with none.
  ctx->requester = rig->channel().h->pChan;
  return rig;
}

}  // namespace kzbench
