// SPDX-License-Identifier: MIT
// The master tool's decoder: whatever a line or a monitor log holds, decoding it ends with
// a verdict, never a crash, a hang or a read out of bounds.
//
// Input: one mode byte, then the rest. Mode bits 0-1: 0 the rest is text for
// `kzmaster decode` (lines of hex or monitor lines), 1 to 3 it is bytes from a line, taken
// as requests, replies, or each guessed; bit 2: JSON output instead of text. Bytes are
// also fed to the frame reassembler of the master side, in pieces of mode bits 4-7 + 1.
#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <sstream>
#include <string>

#include "codec/decode.h"
#include "codec/frame.h"
#include "codec/monitor_log.h"
#include "decode/decode_cmd.h"
#include "render/describe.h"
#include "render/output.h"
#include "render/to_json.h"

namespace {

std::FILE *sink() {
  static std::FILE *f = std::fopen("/dev/null", "w");
  return f;
}

void decode_text(std::span<const uint8_t> rest, bool json) {
  const std::string text(rest.begin(), rest.end());
  kzm::Output out(json, false, sink());
  std::istringstream in(text);
  kzm::decode_lines(out, in, std::nullopt);
  std::string error;
  kzm::parse_monitor_line(text, &error);
  kzm::parse_hex(text, &error);
}

void decode_bytes(std::span<const uint8_t> rest, uint8_t mode) {
  static constexpr std::optional<kzm::Direction> kDirections[] = {
      std::nullopt, kzm::Direction::request, kzm::Direction::reply, std::nullopt};
  for (const kzm::Decoded &d : kzm::decode_all(rest, kDirections[mode & 3])) {
    std::fputs(kzm::describe_frame(d).c_str(), sink());
    std::fputs(
        kzm::to_json(d).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str(),
        sink());
  }
  kzm::FrameReader reader;
  const size_t piece = (mode >> 4) + 1u;
  for (size_t at = 0; at < rest.size(); at += piece) {
    reader.feed(rest.subspan(at, std::min(piece, rest.size() - at)));
    while (auto frame = reader.next())
      if (frame->size() < 8 || frame->size() > kzm::kMaxFrameSize) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  const uint8_t mode = data[0];
  const std::span<const uint8_t> rest(data + 1, size - 1);
  if ((mode & 3) == 0)
    decode_text(rest, (mode & 4) != 0);
  else
    decode_bytes(rest, mode);
  return 0;
}
