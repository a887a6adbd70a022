// SPDX-License-Identifier: MIT
// Where results go: tables for people, or one JSON object a line for scripts; with -v the
// frames on the line too, in hex.
#pragma once

#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

#include "codec/message.h"

namespace kzm {

class Output {
 public:
  Output(bool json, bool verbose, std::FILE* out = stdout)
      : json_(json), verbose_(verbose), out_(out) {}

  bool json() const { return json_; }
  bool verbose() const { return verbose_; }
  // A result: the text in table mode, the object in JSON mode.
  void result(const std::string& text, const nlohmann::json& object);
  // A frame sent or received; shown only with -v.
  void frame(Direction direction, const Bytes& bytes);
  // A failed request: to stderr in table mode, the object on stdout in JSON mode.
  void failure(const std::string& text, const nlohmann::json& object);
  // Text that only people read (a redrawn screen, a notice); nothing in JSON mode.
  void text(const std::string& text);
  void flush() { std::fflush(out_); }

 private:
  bool json_;
  bool verbose_;
  std::FILE* out_;
};

}  // namespace kzm
