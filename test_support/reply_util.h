// SPDX-License-Identifier: MIT
// Helpers for the data reply tests: configure teleindication points with their host yx
// numbers, poll the station and take the application part of the one reply frame
// after checking its envelope on the line.
#ifndef KZ_TEST_REPLY_UTIL_H
#define KZ_TEST_REPLY_UTIL_H

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "station.h"

namespace kztest {

using standin::Level;

// The host's yx number of a teleindication point, as change and SOE records carry it.
inline int yx_no(int appno) { return appno + 5000; }

// A teleindication point with its state and its yx number mapping; before create().
inline void yx_point(Station &s, int appno, int group, int order, bool state) {
  s.yx(appno, group, order);
  s.host.set_yx(Station::kTask, appno, state);
  s.host.map_yx_no(Station::kTask, yx_no(appno), appno);
}

inline zel_datetime_t at_ms(int ms) { return zel_datetime_t{2026, 3, 5, 4, 14, 7, 9, ms}; }

// Checks sync bytes, length field, size limit and checksum of a sent frame and returns
// its application part (length field through last data byte).
inline Bytes app_part(const std::string &frame_hex) {
  Bytes f = hex(frame_hex);
  EXPECT_GE(f.size(), 8u) << frame_hex;
  EXPECT_LE(f.size(), 255u) << frame_hex;
  if (f.size() < 8) return {};
  EXPECT_EQ(f[0], 0xEB);
  EXPECT_EQ(f[1], 0x90);
  size_t len = f[2] | (f[3] << 8);
  EXPECT_EQ(len + 4, f.size()) << frame_hex;
  if (len + 4 != f.size()) return {};
  EXPECT_EQ(f[len + 2] | (f[len + 3] << 8), checksum16(f.data() + 2, len)) << frame_hex;
  return Bytes(f.begin() + 2, f.begin() + 2 + static_cast<std::ptrdiff_t>(len));
}

// Sends one request and returns the application part of the single frame it brings.
inline Bytes poll(Station &s, const Bytes &req) {
  std::vector<std::string> frames = s.exchange(req);
  EXPECT_EQ(frames.size(), 1u);
  return frames.empty() ? Bytes{} : app_part(frames[0]);
}

inline Bytes poll_yc(Station &s, uint8_t group) { return poll(s, request(0xA2, 1, {group})); }
inline Bytes poll_soe(Station &s) { return poll(s, request(0xA6, 1)); }

// The bytes of `b` from `from` on (empty when `b` is shorter).
inline Bytes tail(const Bytes &b, size_t from) {
  return from < b.size() ? Bytes(b.begin() + static_cast<std::ptrdiff_t>(from), b.end()) : Bytes{};
}

// Expected application part: the given leading bytes, zero-filled to `n` bytes.
inline std::string padded(std::string_view leading, size_t n) {
  Bytes b = hex(leading);
  b.resize(n);
  return to_hex(b);
}

}  // namespace kztest

#endif  // KZ_TEST_REPLY_UTIL_H
