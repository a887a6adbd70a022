// SPDX-License-Identifier: MIT
// When a connected channel is next due: after the bytes of a master were taken, at the
// next tick only while something of the driver waits for time (a telecontrol, a request
// not answered), else not until a byte arrives (the silence watch is off here).
#include <string>
#include <vector>

#include <asio/io_context.hpp>
#include <gtest/gtest.h>

#include "fake_link.h"
#include "serve/channel.h"
#include "station.h"

namespace {

using kztest::Bytes;
using kztest::request;
using standin::Family;
using zelhost::kNever;

constexpr zel_task_t kTask = 9;
constexpr int kTickMs = 10;
// YkLifeCycle 2 s, YkRespTimeout 1 s.
constexpr zelhost::TelecontrolTimes kTelecontrol{2, 1};

Bytes join(const Bytes &a, const Bytes &b) {
  Bytes out = a;
  out.insert(out.end(), b.begin(), b.end());
  return out;
}

Bytes spoiled(Bytes frame) {
  frame.back() ^= 0xFF;  // the checksum's high byte
  return frame;
}

struct Exchange {
  const char *what;
  std::vector<Bytes> reads;  // as the link hands them over, one after the other
  size_t replies;
  bool waits;  // due at the next tick afterwards
};

void PrintTo(const Exchange &e, std::ostream *os) { *os << e.what; }

class Schedule : public ::testing::TestWithParam<Exchange> {
 protected:
  void SetUp() override {
    std::string why;
    driver_ = zelhost::DriverLibrary::open(KZ_DRIVER_PATH, why);
    ASSERT_TRUE(driver_) << why;
    zel_task_rec_t *task = host_.add_task("schedule", kTask);
    for (int i = 0; i < 32; ++i) host_.add_point(kTask, Family::yc, i, 0, i);
    host_.add_point(kTask, Family::yk, 0, 0, 0);
    host_.map_yk_no(kTask, 0, 0);
    zelhost::ChannelConfig config{};
    config.number = 1;
    config.device = 4;
    config.tick_ms = kTickMs;
    channel_ = std::make_unique<zelhost::Channel>(io_, host_, out_, config, *driver_, task,
                                                  zelhost::SilenceTimes{}, kTelecontrol);
    channel_->make_link_with([this](zelhost::LinkEvents ev) {
      line_.ev = std::move(ev);
      return std::make_unique<kztest::FakeLink>(line_);
    });
    ASSERT_TRUE(channel_->create(why)) << why;
    ASSERT_TRUE(channel_->start(why)) << why;
    line_.up = true;
    line_.ev.opened("master");
  }

  int64_t now() const {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
  }
  // Due at the next tick, or not at all.
  bool waits() {
    int64_t t = now();
    int64_t due = channel_->next_due_ms(t);
    EXPECT_TRUE(due == kNever || due <= zelhost::align_up(t + 1, kTickMs)) << due - t;
    return due != kNever;
  }

  asio::io_context io_;
  standin::Host host_;
  zelhost::Output out_;
  std::unique_ptr<zelhost::DriverLibrary> driver_;
  kztest::Line line_;
  std::unique_ptr<zelhost::Channel> channel_;
};

TEST_P(Schedule, AConnectedChannelIsDueOnlyWhileTheDriverWaitsForTime) {
  const Exchange &e = GetParam();
  EXPECT_FALSE(waits()) << "a new master, nothing said yet";
  for (const Bytes &r : e.reads) line_.ev.received(r.data(), r.size());
  EXPECT_EQ(line_.frames.size(), e.replies);
  EXPECT_EQ(waits(), e.waits);
}

const Bytes kPoll = request(0xA2, 1, {0});

INSTANTIATE_TEST_SUITE_P(
    Channel, Schedule,
    ::testing::Values(
        Exchange{"a poll, answered at once", {kPoll}, 1, false},
        // The driver holds the first half and looks at it again only when more comes.
        Exchange{"half a poll", {Bytes(kPoll.begin(), kPoll.begin() + 5)}, 0, false},
        Exchange{"a poll in two reads",
                 {Bytes(kPoll.begin(), kPoll.begin() + 5), Bytes(kPoll.begin() + 5, kPoll.end())},
                 1,
                 false},
        // The driver drops a bad frame a byte at a time, a pass each, then finds the poll.
        Exchange{"a spoiled frame and a poll in one read", {join(spoiled(kPoll), kPoll)}, 1, false},
        Exchange{"two polls in one read", {join(kPoll, kPoll)}, 2, false},
        Exchange{"a select: its telecontrol is supervised", {request(0xAB, 1, {0, 0xCC})}, 1, true},
        // The driver refuses it and answers nothing.
        Exchange{"a poll of the wrong length", {request(0xA2, 1, {0, 0})}, 0, true}));

TEST_F(Schedule, ATelecontrolIsSupervisedUntilItsLimitsHavePassed) {
  Bytes select = request(0xAB, 1, {0, 0xCC});
  line_.ev.received(select.data(), select.size());
  int64_t t = now();
  int64_t window = kTelecontrol.window_ms(kTickMs);
  EXPECT_EQ(window, 3 * 1000 + kTickMs) << "the longer limit, and a second more, and a tick";
  EXPECT_NE(channel_->next_due_ms(t + window - 50), kNever);
  EXPECT_EQ(channel_->next_due_ms(t + window + 50), kNever);
  channel_->reload();
  EXPECT_EQ(channel_->next_due_ms(t), kNever) << "a reload forgets the telecontrol";
}

TEST_F(Schedule, ARequestLeftUnansweredIsTriedOnceMoreOnATick) {
  Bytes wrong = request(0xA2, 1, {0, 0});
  line_.ev.received(wrong.data(), wrong.size());
  ASSERT_TRUE(waits());
  channel_->tick();
  EXPECT_TRUE(line_.frames.empty());
  EXPECT_FALSE(waits());
}

}  // namespace
