// SPDX-License-Identifier: MIT
// The stand-in with drivers on several threads, as a host with worker threads runs it:
// each thread serves its own channels and devices, all on one task, while another thread
// moves the task's telemetry and pushes SOE records to every device. Every telemetry
// reply carries only values that were written, every SOE record reaches its device's
// driver exactly once, and telecontrol through the command index works on every thread.
// Run under ThreadSanitizer, this is also the check that nothing is shared unguarded.
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <kz_s/kz_s.h>
#include <standin/host.h>

#include "station.h"

namespace {

using kztest::Bytes;
using kztest::request;
using standin::Family;

constexpr zel_task_t kTask = 9;
constexpr int kThreads = 4;
constexpr int kChannelsPerThread = 3;
constexpr int kRounds = 300;
constexpr int kSoePerDevice = 200;  // well below the queue's capacity: none is dropped
constexpr float kLow = 100.0f, kHigh = 200.0f;

struct Line {
  int number;
  zel_protocol_t *h = nullptr;
  int soe_seen = 0;
};

// The 12-bit values of a telemetry reply (docs/protocol.md: triplets from offset 8).
std::vector<int> telemetry_values(const Bytes &reply) {
  std::vector<int> out;
  for (size_t m = 0; m < 16 && 10 + 3 * m < reply.size(); ++m) {
    const uint8_t *t = &reply[8 + 3 * m];
    out.push_back(t[0] + 256 * (t[1] & 0x0F));
    out.push_back(t[2] + 256 * (t[1] >> 4));
  }
  return out;
}

class HostThreads : public ::testing::Test {
 protected:
  void SetUp() override {
    host_.keep_records(false);
    zel_task_rec_t *task = host_.add_task("threads", kTask);
    for (int i = 0; i < 32; ++i) {
      host_.add_point(kTask, Family::yc, i, 0, i);
      host_.set_yc(kTask, i, kLow);
    }
    for (int i = 0; i < 8; ++i) {
      host_.add_point(kTask, Family::yx, i, 0, i);
      host_.set_yx(kTask, i, false);
      host_.map_yx_no(kTask, i, i);
    }
    host_.add_point(kTask, Family::yk, 0, 0, 0);
    host_.map_yk_no(kTask, 0, 0);
    for (int n = 1; n <= kThreads * kChannelsPerThread; ++n) {
      Line &l = lines_.emplace_back(Line{n});
      zel_dev_rec_t *dev = host_.add_device(n);
      zel_chan_rec_t *chan = host_.add_channel(n);
      l.h = zel_protocol_create(task, dev, chan);
      ASSERT_NE(l.h, nullptr);
    }
  }
  void TearDown() override {
    for (Line &l : lines_) zel_protocol_free(l.h);
  }

  // One request on the line, as many passes as it takes; the frames sent.
  std::vector<Bytes> ask(Line &l, const Bytes &req) {
    host_.feed(l.number, req);
    for (int i = 0; i < 4; ++i) zel_protocol_loop(l.h);
    return host_.take_sent(l.number);
  }

  void count_soe(Line &l, const std::vector<Bytes> &frames) {
    for (const Bytes &f : frames)
      if (f.size() >= 9 && f[4] == 0xA6) l.soe_seen += static_cast<int>((f.size() - 9) / 20);
  }

  // The thread of some lines: polls, telecontrol on its own devices.
  void serve(int first, std::atomic<int> &bad) {
    for (int round = 0; round < kRounds; ++round) {
      for (int k = first; k < first + kChannelsPerThread; ++k) {
        Line &l = lines_[static_cast<size_t>(k)];
        for (const Bytes &f : ask(l, request(0xA2, 1, {0})))
          for (int v : telemetry_values(f))
            if (v != static_cast<int>(kLow) && v != static_cast<int>(kHigh)) ++bad;
        count_soe(l, ask(l, request(0xA6, 1)));
        if (round % 50 == 0) telecontrol(l, bad);
      }
    }
  }

  // Select, execute, the device's answer on this thread, the positive confirmation
  // (result byte at offset 8).
  void telecontrol(Line &l, std::atomic<int> &bad) {
    if (ask(l, request(0xAB, 1, {0, 0xCC})).size() != 1) ++bad;
    ask(l, request(0xAD, 1, {0}));
    if (!host_.acknowledge(l.number, l.h->pChan, 0)) ++bad;
    host_.feed(l.number, {});
    zel_protocol_loop(l.h);
    std::vector<Bytes> conf = host_.take_sent(l.number);
    if (conf.size() != 1 || conf[0][4] != 0xAD || conf[0][8] != 1) ++bad;
  }

  standin::Host host_;
  std::vector<Line> lines_;
};

TEST_F(HostThreads, DriversOnSeveralThreadsShareOneTaskWhileItMoves) {
  std::atomic<bool> done = false;
  std::atomic<int> bad = 0;
  std::thread plant([&] {
    zel_datetime_t when = host_.datetime();
    for (int k = 0; !done || k < kSoePerDevice; ++k) {
      for (int i = 0; i < 32; ++i) host_.set_yc(kTask, i, k % 2 ? kHigh : kLow);
      if (k < kSoePerDevice)
        for (const Line &l : lines_) host_.push_soe(l.number, k % 8, k % 2 != 0, when);
      std::this_thread::yield();
    }
  });
  std::vector<std::thread> workers;
  for (int t = 0; t < kThreads; ++t)
    workers.emplace_back([this, t, &bad] { serve(t * kChannelsPerThread, bad); });
  for (auto &w : workers) w.join();
  done = true;
  plant.join();

  EXPECT_EQ(bad, 0);
  for (Line &l : lines_) {
    for (int i = 0; i < kSoePerDevice; ++i) count_soe(l, ask(l, request(0xA6, 1)));
    EXPECT_EQ(l.soe_seen, kSoePerDevice) << "channel " << l.number;
  }
}

// A field device's reading makes a point valid with one value, its loss not valid with
// another: a reply may carry the valid value or 0 (not valid), never the value of the
// reading that was not valid under the flag of the one that was.
TEST_F(HostThreads, AValueIsNeverReadWithTheValidityOfAnotherWrite) {
  for (int i = 0; i < 32; ++i) host_.set_yc(kTask, i, kHigh, 1);
  std::atomic<bool> done = false;
  std::thread device([&] {
    for (int k = 0; !done; ++k)
      for (int i = 0; i < 32; ++i) host_.set_yc(kTask, i, k % 2 ? kHigh : kLow, k % 2 ? 1 : 0);
  });
  std::atomic<int> torn = 0;
  std::vector<std::thread> workers;
  for (int t = 0; t < kThreads; ++t)
    workers.emplace_back([this, t, &torn] {
      for (int round = 0; round < kRounds; ++round)
        for (int k = t * kChannelsPerThread; k < (t + 1) * kChannelsPerThread; ++k)
          for (const Bytes &f : ask(lines_[static_cast<size_t>(k)], request(0xA2, 1, {0})))
            for (int v : telemetry_values(f))
              if (v != 0 && v != static_cast<int>(kHigh)) ++torn;
    });
  for (auto &w : workers) w.join();
  done = true;
  device.join();
  EXPECT_EQ(torn, 0);
}

}  // namespace
