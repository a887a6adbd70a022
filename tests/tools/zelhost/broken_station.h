// SPDX-License-Identifier: MIT
// Station files that must fail with one clear message: rows of BrokenFile, whose test
// (in station_file_test.cpp) reads each row's text and compares the whole message. The
// cases are named after `what` (kztest::CaseName).
#ifndef ZELHOST_TEST_BROKEN_STATION_H
#define ZELHOST_TEST_BROKEN_STATION_H

#include <string>

#include <gtest/gtest.h>

#include "test_support/case_names.h"

namespace zhtest {

struct Broken {
  const char *what;
  std::string text;  // read as "bad.toml"
  const char *message;
};

class BrokenFile : public ::testing::TestWithParam<Broken> {};

}  // namespace zhtest

#endif  // ZELHOST_TEST_BROKEN_STATION_H
