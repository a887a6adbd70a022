// SPDX-License-Identifier: MIT
// The output of `kzmaster --json`: one object a line, each parsed.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace kzm::test {

inline std::vector<nlohmann::json> json_lines(const std::string& out) {
  std::vector<nlohmann::json> objects;
  std::size_t at = 0;
  for (auto nl = out.find('\n'); nl != std::string::npos; nl = out.find('\n', at)) {
    objects.push_back(nlohmann::json::parse(out.substr(at, nl - at)));
    at = nl + 1;
  }
  return objects;
}

}  // namespace kzm::test
