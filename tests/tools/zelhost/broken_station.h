// SPDX-License-Identifier: MIT
// Station files that must fail with one clear message: rows of BrokenFile, whose test
// (in station_file_test.cpp) reads each row's text and compares the whole message.
#ifndef ZELHOST_TEST_BROKEN_STATION_H
#define ZELHOST_TEST_BROKEN_STATION_H

#include <cctype>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

namespace zhtest {

struct Broken {
  const char *why;
  std::string text;  // read as "bad.toml"
  const char *message;
};

inline void PrintTo(const Broken &b, std::ostream *os) { *os << b.why; }

class BrokenFile : public ::testing::TestWithParam<Broken> {};

// The row's `why` as a test name.
inline std::string broken_name(const ::testing::TestParamInfo<Broken> &param) {
  std::string name;
  for (char c : std::string(param.param.why))
    name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return name;
}

}  // namespace zhtest

#endif  // ZELHOST_TEST_BROKEN_STATION_H
