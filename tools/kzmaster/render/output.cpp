// SPDX-License-Identifier: MIT
#include "render/output.h"

#include <chrono>

#include "codec/hex.h"
#include "codec/requests.h"
#include "render/describe.h"

namespace kzm {

void Output::result(const std::string& text, const nlohmann::json& object) {
  if (json_)
    std::fprintf(out_, "%s\n",
                 object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
  else
    std::fputs(text.c_str(), out_);
  std::fflush(out_);
}

void Output::failure(const std::string& text, const nlohmann::json& object) {
  if (json_) return result(text, object);
  std::fprintf(stderr, "kzmaster: %s\n", text.c_str());
}

void Output::frame(Direction direction, const Bytes& bytes) {
  if (!verbose_) return;
  const std::string when = format_datetime(local_time(std::chrono::system_clock::now()));
  if (json_) {
    const nlohmann::json o = {{"type", "frame"},
                              {"time", when},
                              {"direction", direction == Direction::request ? "sent" : "received"},
                              {"hex", to_hex(bytes)}};
    std::fprintf(out_, "%s\n", o.dump().c_str());
  } else {
    std::fprintf(out_, "%s %s %s\n", when.c_str(), direction == Direction::request ? ">>" : "<<",
                 to_hex(bytes).c_str());
  }
}

void Output::text(const std::string& text) {
  if (json_) return;
  std::fputs(text.c_str(), out_);
  std::fflush(out_);
}

}  // namespace kzm
