// SPDX-License-Identifier: MIT
// A line's faults on their own: bytes dropped or altered at the rate set, repeatably for a
// seed; frames held back for the delay and delivered in order, at once when the delay is
// lifted; nothing through a line that is down.
#include "serve/line_fault.h"

#include <asio/io_context.hpp>
#include <gtest/gtest.h>

#include "test_support/timeouts.h"

namespace {

using zelhost::FaultSettings;
using zelhost::LineFault;
using Bytes = std::vector<uint8_t>;

Bytes ramp(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 7 + 1);
  return b;
}

struct Spoiled {
  Bytes out;
  uint64_t dropped, corrupted;
};

Spoiled through(const FaultSettings &s, const Bytes &in) {
  asio::io_context io;
  LineFault f(io, [](const uint8_t *, size_t) {});
  f.set(s);
  Bytes b = in;
  f.pass_in(b);
  return {b, f.counts().dropped, f.counts().corrupted};
}

TEST(LineFault, BytesAreDroppedOrAlteredAtTheRateRepeatably) {
  const Bytes in = ramp(4000);
  struct Case {
    double drop, corrupt;
  };
  for (const Case &c : {Case{0, 0}, Case{0.25, 0}, Case{1, 0}, Case{0, 0.5}, Case{0, 1}}) {
    SCOPED_TRACE(testing::Message() << "drop " << c.drop << " corrupt " << c.corrupt);
    FaultSettings s;
    s.drop_rate = c.drop;
    s.corrupt_rate = c.corrupt;
    s.seed = 7;
    Spoiled a = through(s, in);
    EXPECT_EQ(a.out, through(s, in).out);  // the same seed, the same line
    EXPECT_EQ(a.out.size() + a.dropped, in.size());
    double expected = c.drop * static_cast<double>(in.size());
    EXPECT_NEAR(static_cast<double>(a.dropped), expected, 0.05 * static_cast<double>(in.size()));
    if (c.corrupt > 0) {
      ASSERT_EQ(a.out.size(), in.size());
      size_t differ = 0;
      for (size_t i = 0; i < in.size(); ++i) differ += a.out[i] != in[i];
      EXPECT_EQ(differ, a.corrupted);
      EXPECT_NEAR(static_cast<double>(differ), c.corrupt * static_cast<double>(in.size()),
                  0.05 * static_cast<double>(in.size()));
    } else {
      // What is left is the input with some bytes taken out, in order.
      size_t at = 0;
      for (uint8_t b : a.out) {
        while (at < in.size() && in[at] != b) ++at;
        ASSERT_LT(at++, in.size());
      }
      EXPECT_EQ(a.corrupted, 0u);
    }
  }
  FaultSettings other;
  other.drop_rate = 0.25;
  other.seed = 8;
  FaultSettings seven = other;
  seven.seed = 7;
  EXPECT_NE(through(other, in).out, through(seven, in).out);
}

TEST(LineFault, FramesWaitForTheDelayInOrderAndGoAtOnceWhenItIsLifted) {
  asio::io_context io;
  std::vector<Bytes> delivered;
  LineFault f(io, [&](const uint8_t *d, size_t n) { delivered.emplace_back(d, d + n); });
  FaultSettings s;
  s.delay_ms = 30;
  f.set(s);
  for (uint8_t k = 1; k <= 3; ++k) f.pass_out(&k, 1);
  EXPECT_TRUE(delivered.empty());
  auto deadline = std::chrono::steady_clock::now() + kztest::scaled(std::chrono::seconds(5));
  while (delivered.size() < 3 && std::chrono::steady_clock::now() < deadline)
    io.run_one_for(std::chrono::milliseconds(100));
  EXPECT_EQ(delivered, (std::vector<Bytes>{{1}, {2}, {3}}));
  EXPECT_EQ(f.counts().delayed, 3u);

  delivered.clear();
  for (uint8_t k = 4; k <= 5; ++k) f.pass_out(&k, 1);
  f.set({});
  EXPECT_EQ(delivered, (std::vector<Bytes>{{4}, {5}}));
  uint8_t six = 6;
  f.pass_out(&six, 1);
  EXPECT_EQ(delivered.back(), Bytes{6});

  FaultSettings down;
  down.down = true;
  f.set(down);
  f.pass_out(&six, 1);
  EXPECT_EQ(delivered.size(), 3u);
  EXPECT_TRUE(f.active());
  f.set({});
  EXPECT_FALSE(f.active());
}

}  // namespace
