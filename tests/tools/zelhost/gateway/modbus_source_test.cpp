// SPDX-License-Identifier: MIT
// A source against a device that misbehaves (fake_modbus.h), in-process: an answer is
// taken only from the unit asked, with the request's transaction id, whole within
// timeout_ms; a write answered otherwise is no positive outcome; a pulse lets the polls
// go on; a write to a device that cannot be reached is failed at once.
#include "gateway/modbus_source.h"

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "fake_modbus.h"

namespace {

using zelhost::ModbusSource;
using zelhost::ModbusTable;
using zelhost::Outcome;
using zelhost::ReadBlock;
using zelhost::RequestResult;
using zhtest::FakeModbus;
using zhtest::Misbehaviour;

zelhost::SourceConfig config_of(const FakeModbus &dev, int timeout_ms = 300) {
  zelhost::SourceConfig c;
  c.name = "dev";
  c.port = dev.port();
  c.timeout_ms = timeout_ms;
  c.retries = 0;
  c.poll_ms = 20;
  c.reconnect_min_ms = 10;
  c.reconnect_max_ms = 20;
  return c;
}

const ReadBlock kTwoRegisters{ModbusTable::holding_registers, 10, 2};

struct Hostile {
  const char *what;
  Misbehaviour bad;
  const char *why;  // the failure's reason begins so
};
void PrintTo(const Hostile &h, std::ostream *os) { *os << h.what; }

class HostileAnswer : public ::testing::TestWithParam<Hostile> {};

TEST_P(HostileAnswer, IsARequestThatGotNoAnswer) {
  FakeModbus dev;
  ASSERT_NE(dev.port(), 0);
  dev.set_register(10, 1234);
  ModbusSource src(config_of(dev), {kTwoRegisters});
  std::vector<uint16_t> values;
  ASSERT_EQ(src.read_once(kTwoRegisters, &values).outcome, Outcome::answered);
  EXPECT_EQ(values, (std::vector<uint16_t>{1234, 0}));

  dev.misbehave(GetParam().bad);
  RequestResult r = src.read_once(kTwoRegisters, &values);
  EXPECT_EQ(r.outcome, Outcome::no_answer);
  EXPECT_EQ(r.why.rfind(GetParam().why, 0), 0u) << r.why;
  EXPECT_FALSE(r.connecting);
}

INSTANTIATE_TEST_SUITE_P(
    ModbusSource, HostileAnswer,
    ::testing::Values(
        // The second request is transaction 2.
        Hostile{"another unit", {.unit = 0x54}, "an answer from unit 84, not unit 1"},
        Hostile{
            "another transaction", {.transaction_step = 1}, "an answer to transaction 3, not 2"},
        // 13 bytes, 0.1 s apart: each byte well within the time-out, the answer not.
        Hostile{"an answer dripped a byte at a time",
                {.drip_ms = 100},
                "no whole answer within 300 ms"}));

TEST(ModbusSource, AnExceptionIsARefusal) {
  FakeModbus dev;
  dev.misbehave({.refuse_from = 11});
  ModbusSource src(config_of(dev), {});
  RequestResult r = src.read_once(kTwoRegisters);
  EXPECT_EQ(r.outcome, Outcome::refused);
  EXPECT_EQ(r.exception, 2);
  EXPECT_EQ(r.why, "exception 02 (illegal data address)");
}

// The outcome of one write through the source's thread.
RequestResult write_through(ModbusSource &src, const zelhost::WriteOrder &order) {
  std::promise<RequestResult> outcome;
  src.start([](zelhost::Reading) {},
            [&](uint64_t, RequestResult r) { outcome.set_value(std::move(r)); });
  src.write(order);
  std::future<RequestResult> f = outcome.get_future();
  EXPECT_EQ(f.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  RequestResult r = f.get();
  src.stop();
  return r;
}

TEST(ModbusSource, AWriteAnsweredByAnotherUnitIsNotDone) {
  FakeModbus dev;
  dev.misbehave({.unit = 0x54});
  ModbusSource src(config_of(dev), {});
  RequestResult r = write_through(src, {1, ModbusTable::coils, 5, 1, 0});
  EXPECT_EQ(r.outcome, Outcome::no_answer);
  EXPECT_EQ(r.why.rfind("an answer from unit 84", 0), 0u) << r.why;
}

TEST(ModbusSource, AWriteToADeviceThatCannotBeReachedFailsWithoutSending) {
  FakeModbus dev;
  dev.go_away();
  ModbusSource src(config_of(dev), {});
  RequestResult r = write_through(src, {1, ModbusTable::coils, 5, 1, 0});
  EXPECT_EQ(r.outcome, Outcome::no_answer);
  EXPECT_TRUE(r.connecting) << r.why;
}

TEST(ModbusSource, PollsGoOnDuringAPulse) {
  FakeModbus dev;
  ModbusSource src(config_of(dev), {kTwoRegisters});
  RequestResult r = write_through(src, {1, ModbusTable::coils, 5, 1, 300});
  EXPECT_EQ(r.outcome, Outcome::answered) << r.why;
  EXPECT_FALSE(dev.get_coil(5));
  std::vector<zhtest::Taken> taken = dev.taken();
  size_t on = taken.size(), off = taken.size();
  for (size_t i = 0; i < taken.size(); ++i) {
    if (taken[i].function != 5) continue;
    (taken[i].value ? on : off) = i;
  }
  ASSERT_LT(on, off);
  // Polled every 20 ms: reads between the on and the off, not after the pulse alone.
  EXPECT_GE(off - on - 1, 3u);
}

}  // namespace
