// SPDX-License-Identifier: MIT
// Where the station host looks for the drivers a station file names.
#include "station_host.h"

#include <gtest/gtest.h>

#include "station/station.h"

namespace {

// --- driver paths ---------------------------------------------------------------------

TEST(Parts, DriverPathsAreTheStationFolders) {
  const struct {
    const char *file, *driver, *path;
  } cases[] = {{"station.toml", "libm.so.6", "./libm.so.6"},
               {"etc/station.toml", "libkz_s.so", "etc/libkz_s.so"},
               {"/etc/kz/station.toml", "../lib/libkz_s.so", "/etc/kz/../lib/libkz_s.so"},
               {"station.toml", "/opt/kz/libkz_s.so", "/opt/kz/libkz_s.so"}};
  for (const auto &c : cases) {
    zelhost::Station s;
    s.file = c.file;
    zelhost::ChannelConfig ch{};
    ch.driver = c.driver;
    EXPECT_EQ(zelhost::driver_path(s, ch), c.path) << c.file << " " << c.driver;
  }
}

}  // namespace
