// SPDX-License-Identifier: MIT
// A channel's records reach its master once: the driver on a line whose writes the test
// completes or cuts short. A record is offered again only when the reply that carried it
// was not written in full; a reload, also while that reply is on its way, and a new master
// offer nothing again that was written.
#include <string>
#include <vector>

#include <asio/io_context.hpp>
#include <gtest/gtest.h>

#include "fake_link.h"
#include "serve/channel.h"
#include "station.h"

namespace {

using kztest::Bytes;
using standin::Family;

constexpr zel_task_t kTask = 9;
constexpr int kDevice = 4;

using kztest::FakeLink;
using kztest::Line;

class Delivery : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    driver_ = zelhost::DriverLibrary::open(KZ_DRIVER_PATH, why);
    ASSERT_TRUE(driver_) << why;
    zel_task_rec_t *task = host_.add_task("delivery", kTask);
    for (int i = 0; i < 8; ++i) {
      host_.add_point(kTask, Family::yx, i, 0, i);
      host_.set_yx(kTask, i, false);
      host_.map_yx_no(kTask, 100 + i, i);
    }
    zelhost::ChannelConfig config{};
    config.number = 2;
    config.device = kDevice;
    channel_ = std::make_unique<zelhost::Channel>(io_, host_, out_, config, *driver_, task,
                                                  zelhost::SilenceTimes{});
    channel_->make_link_with([this](zelhost::LinkEvents ev) {
      line_.ev = std::move(ev);
      return std::make_unique<FakeLink>(line_);
    });
    ASSERT_TRUE(channel_->create(why)) << why;
    ASSERT_TRUE(channel_->start(why)) << why;
  }
  void TearDown() override { channel_.reset(); }

  void push(int position, bool state) {
    host_.push_soe(kDevice, 100 + position, state, zel_datetime_t{2026, 3, 5, 0, 14, 7, 9, 0});
  }
  void connect() {
    line_.up = true;
    line_.written = line_.frames.size();  // a new connection has nothing on its way
    line_.ev.opened("master");
  }
  void hang_up() {
    line_.up = false;
    line_.ev.closed("cut short");
  }
  void write_all() {
    while (line_.written < line_.frames.size()) {
      ++line_.written;
      line_.ev.written();
    }
  }
  // The positions of the SOE entries in the reply to one poll.
  std::vector<int> poll_soe() {
    Bytes req = kztest::request(0xA6, 1);
    size_t before = line_.frames.size();
    line_.ev.received(req.data(), req.size());
    std::vector<int> positions;
    if (line_.frames.size() != before + 1) {
      ADD_FAILURE() << "no reply";
      return positions;
    }
    const Bytes &f = line_.frames.back();
    for (size_t at = 7; at + 20 <= f.size() - 2; at += 20) positions.push_back(f[at + 9]);
    return positions;
  }

  asio::io_context io_;
  standin::Host host_;
  zelhost::Output out_;
  std::unique_ptr<zelhost::DriverLibrary> driver_;
  Line line_;
  std::unique_ptr<zelhost::Channel> channel_;
};

struct Fate {
  const char *what;
  bool reload_first;  // a reload while the reply is on its way, then a poll
  bool written;       // the reply is written in full before the line ends
};

void PrintTo(const Fate &f, std::ostream *os) { *os << f.what; }

class ReplyFate : public Delivery, public ::testing::WithParamInterface<Fate> {};

TEST_P(ReplyFate, RecordsAreOfferedAgainOnlyWhenTheirReplyWasNotWrittenInFull) {
  const Fate &f = GetParam();
  for (int p = 0; p < 3; ++p) push(p, true);
  connect();
  EXPECT_EQ(poll_soe(), (std::vector<int>{0, 1, 2}));
  if (f.reload_first) {
    channel_->reload();
    EXPECT_TRUE(poll_soe().empty()) << "offered again while on its way";
  }
  if (f.written) write_all();
  hang_up();
  push(3, true);

  connect();  // a new master: the driver's cursors are back at 0
  std::vector<int> expected = f.written ? std::vector<int>{3} : std::vector<int>{0, 1, 2, 3};
  EXPECT_EQ(poll_soe(), expected);
  write_all();
  EXPECT_TRUE(poll_soe().empty());
  channel_->reload();
  EXPECT_TRUE(poll_soe().empty());
}

INSTANTIATE_TEST_SUITE_P(Channel, ReplyFate,
                         ::testing::Values(Fate{"written", false, true},
                                           Fate{"cut short", false, false},
                                           Fate{"reload, then written", true, true},
                                           Fate{"reload, then cut short", true, false}));

// Records a reply took wait in the status line until they are written.
TEST_F(Delivery, TheStatusLineCountsWhatIsNotYetWritten) {
  for (int p = 0; p < 5; ++p) push(p, p % 2 == 0);
  connect();
  EXPECT_EQ(poll_soe().size(), 5u);
  EXPECT_NE(channel_->status_line().find("records waiting 0 change 5 SOE"), std::string::npos)
      << channel_->status_line();
  write_all();
  EXPECT_NE(channel_->status_line().find("records waiting 0 change 0 SOE"), std::string::npos)
      << channel_->status_line();
}

}  // namespace
