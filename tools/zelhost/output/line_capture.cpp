// SPDX-License-Identifier: MIT
#include "output/line_capture.h"

#include <chrono>
#include <vector>

namespace zelhost {

namespace {

constexpr uint32_t kLinkTypeUser0 = 147;
constexpr uint32_t kSnapLength = 65535;
constexpr uint8_t kVersion = 1;

// The pcap file is written little-endian whatever the machine.
void put_le32(std::vector<uint8_t> &out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void put_le16(std::vector<uint8_t> &out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v & 0xFF));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

}  // namespace

bool LineCapture::open(const OutputPath &path, bool follow_symlinks, std::string &error) {
  auto file = std::make_unique<OutputFile>(path);
  if (!file->open(follow_symlinks, error)) return false;
  file_ = std::move(file);
  std::vector<uint8_t> header;
  put_le32(header, 0xA1B2C3D4);  // microsecond time stamps
  put_le16(header, 2);
  put_le16(header, 4);
  put_le32(header, 0);  // time zone: UTC
  put_le32(header, 0);
  put_le32(header, kSnapLength);
  put_le32(header, kLinkTypeUser0);
  write(header);
  return true;
}

void LineCapture::record(std::chrono::system_clock::time_point when, int chanNo, bool from_station,
                         const uint8_t *data, size_t n) {
  if (!file_ || n == 0) return;
  using namespace std::chrono;
  const auto us = duration_cast<microseconds>(when.time_since_epoch()).count();
  const size_t size = 8 + (n < kSnapLength - 8 ? n : kSnapLength - 8);
  std::vector<uint8_t> rec;
  put_le32(rec, static_cast<uint32_t>(us / 1000000));
  put_le32(rec, static_cast<uint32_t>(us % 1000000));
  put_le32(rec, static_cast<uint32_t>(size));
  put_le32(rec, static_cast<uint32_t>(size));
  const uint32_t chan = static_cast<uint32_t>(chanNo);
  rec.insert(rec.end(), {'K', 'Z', kVersion, static_cast<uint8_t>(from_station ? 1 : 0),
                         static_cast<uint8_t>(chan >> 24), static_cast<uint8_t>(chan >> 16),
                         static_cast<uint8_t>(chan >> 8), static_cast<uint8_t>(chan)});
  rec.insert(rec.end(), data, data + (size - 8));
  write(rec);
}

void LineCapture::write(const std::vector<uint8_t> &bytes) {
  file_->write(std::string_view(reinterpret_cast<const char *>(bytes.data()), bytes.size()));
}

}  // namespace zelhost
