// SPDX-License-Identifier: MIT
// The descriptors a station is counted to need, by part: each channel by its transport,
// each Modbus source, each output file, the event store, the HTTP API, each worker.
#include "serve/descriptors.h"

#include <string>

#include <gtest/gtest.h>

namespace {

using zelhost::DescriptorCount;
using zelhost::DescriptorUse;

zelhost::Station gateway_station() {
  zelhost::StationResult r = zelhost::read_station_file(ZELHOST_GATEWAY_EXAMPLE);
  EXPECT_TRUE(r.station) << r.error;
  return r.station ? *r.station : zelhost::Station{};
}

TEST(DescriptorsNeeded, CountEveryPartTheStationHolds) {
  zelhost::Station s = gateway_station();
  ASSERT_EQ(s.sources.size(), 2u);
  ASSERT_FALSE(s.event_store.empty());
  DescriptorCount alone = zelhost::descriptors_needed(s, DescriptorUse{});
  EXPECT_EQ(alone.sources, 2u);
  EXPECT_EQ(alone.store, 4u);  // database, WAL, shared memory, journal
  EXPECT_EQ(alone.outputs, 0u);
  EXPECT_EQ(alone.api, 0u);

  DescriptorCount all = zelhost::descriptors_needed(s, DescriptorUse{4, 3, 26});
  EXPECT_EQ(all.outputs, 3u);
  EXPECT_EQ(all.api, 26u);
  EXPECT_EQ(all.own - alone.own, 3u * 5u);  // three more workers: loop, spare, refused
  EXPECT_EQ(all.total() - alone.total(), 3u + 26u + 15u);

  // A tcp-server channel holds its listener and its master, other channels one.
  size_t channels = 0;
  for (const zelhost::ChannelConfig &c : s.channels)
    channels += c.transport.kind == zelhost::TransportKind::tcp_server ? 2 : 1;
  EXPECT_EQ(alone.channels, channels);
}

}  // namespace
