// SPDX-License-Identifier: MIT
// The golden frames file (KZ_GOLDEN_FILE, set by the build), read once per test
// executable. Unreadable or malformed, it is no JSON object, and the tests that use it
// fail on that.
#ifndef KZ_TEST_GOLDEN_FILE_H
#define KZ_TEST_GOLDEN_FILE_H

#include <fstream>

#include <nlohmann/json.hpp>

namespace kztest {

inline const nlohmann::json &golden() {
  static const nlohmann::json doc = [] {
    std::ifstream in(KZ_GOLDEN_FILE);
    return nlohmann::json::parse(in, nullptr, /*allow_exceptions=*/false);
  }();
  return doc;
}

}  // namespace kztest

#endif  // KZ_TEST_GOLDEN_FILE_H
