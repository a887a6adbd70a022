// SPDX-License-Identifier: MIT
#include "station.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include <gtest/gtest.h>

#include "kz_s/kz_s.h"

namespace kztest {

Bytes hex(std::string_view text) {
  Bytes out;
  int nibbles = 0;
  uint8_t cur = 0;
  for (char c : text) {
    if (std::isspace(static_cast<unsigned char>(c))) continue;
    int v = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
            : (c >= 'a' && c <= 'f')                    ? c - 'a' + 10
            : (c >= 'A' && c <= 'F')                    ? c - 'A' + 10
                                                        : -1;
    if (v < 0) {
      ADD_FAILURE() << "not a hex string: " << text;
      return {};
    }
    // The shift pushes older digits out of the byte: for "EB 90" `cur` runs 0E, EB, B9, 90, and it
    // is stored after every second digit, as EB and 90.
    cur = static_cast<uint8_t>((cur << 4) | v);
    if (++nibbles % 2 == 0) out.push_back(cur);
  }
  // The unpaired digit is dropped and the whole bytes before it are returned; the failure is
  // recorded, but the test runs on.
  if (nibbles % 2 != 0) ADD_FAILURE() << "odd number of hex digits: " << text;
  return out;
}

std::string to_hex(const uint8_t *bytes, size_t n) {
  std::string out;
  char buf[4];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(buf, sizeof buf, i ? " %02X" : "%02X", bytes[i]);
    out += buf;
  }
  return out;
}

std::string to_hex(const Bytes &bytes) { return to_hex(bytes.data(), bytes.size()); }

uint16_t checksum16(const uint8_t *bytes, size_t count) {
  uint32_t sum = 0;
  for (size_t i = 0; i < count; ++i) sum += bytes[i];
  return static_cast<uint16_t>(sum % 65536u);
}

Bytes frame_of(const Bytes &app) {
  Bytes f(app.size() + 4);
  f[0] = 0xEB;
  f[1] = 0x90;
  std::copy(app.begin(), app.end(), f.begin() + 2);
  uint16_t cs = checksum16(app.data(), app.size());
  f[app.size() + 2] = static_cast<uint8_t>(cs & 0xFF);
  f[app.size() + 3] = static_cast<uint8_t>(cs >> 8);
  return f;
}

// The length counts its own two bytes, the function code, the address and the data. request(0xA6,
// 1) has length 4 and sum 04 + 00 + A6 + 01 = AB, giving EB 90 04 00 A6 01 AB 00.
Bytes request(uint8_t fc, uint8_t addr, const Bytes &data) {
  size_t len = 4 + data.size();
  Bytes app{static_cast<uint8_t>(len & 0xFF), static_cast<uint8_t>(len >> 8), fc, addr};
  app.insert(app.end(), data.begin(), data.end());
  return frame_of(app);
}

void repair_checksum(Bytes &frame) {
  if (frame.size() < 4) return;
  size_t len = frame[2] | (frame[3] << 8);
  // A length field that claims more than is there gets zero bytes up to it: length 6 in a frame of
  // 8 bytes grows it to 10, with the checksum in bytes 8 and 9.
  if (frame.size() < len + 4) frame.resize(len + 4);
  uint16_t cs = checksum16(frame.data() + 2, len);
  frame[len + 2] = static_cast<uint8_t>(cs & 0xFF);
  frame[len + 3] = static_cast<uint8_t>(cs >> 8);
}

Station::Station() {
  task = host.add_task(kTaskName, kTask);
  dev = host.add_device(kDevNo);
  chan_rec = host.add_channel(kChanNo);
  host.set_sec(kHostSec);
  host.set_datetime(zel_datetime_t{2026, 3, 5, 4, 14, 7, 9, 0});
}

// Runs before the members are destroyed, so the driver instance is released while `host` and its
// records still exist.
Station::~Station() { free(); }

bool Station::create() {
  // Releases an earlier instance first, so a test can create again after changing the
  // configuration.
  free();
  h = zel_protocol_create(task, dev, chan_rec);
  return h != nullptr;
}

void Station::free() {
  if (h) zel_protocol_free(h);
  h = nullptr;
}

void Station::pass(int n) {
  for (int i = 0; i < n; ++i) zel_protocol_loop(h);
}

std::vector<std::string> Station::sent() {
  std::vector<std::string> out;
  for (const Bytes &f : host.take_sent(kChanNo)) out.push_back(to_hex(f));
  return out;
}

std::vector<std::string> Station::exchange(const Bytes &req) {
  // Discards frames left from earlier passes, so that the result holds only what this request
  // brought.
  sent();
  feed(req);
  pass();
  return sent();
}

std::vector<std::string> Station::logs() {
  std::vector<std::string> out;
  for (auto &l : host.take_logs()) out.push_back(l.text);
  return out;
}

std::vector<std::string> Station::logs(standin::Level level) {
  std::vector<std::string> out;
  // take_logs() empties the host's list, so lines of other levels are lost here: asking for
  // warnings and then for errors misses the errors logged before the first call.
  for (auto &l : host.take_logs()) {
    if (l.level == level) out.push_back(l.text);
  }
  return out;
}

void Station::clear() {
  host.take_logs();
  host.take_monitor();
  host.take_sent(kChanNo);
}

}  // namespace kztest
