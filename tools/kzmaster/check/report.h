// SPDX-License-Identifier: MIT
// The reports of a check: a summary for the terminal (counts, then each failure with its
// notes and frames), one JSON object, and JUnit XML so that CI systems show each case.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "check/check.h"

namespace kzm::check {

struct Header {
  std::string line;  // "127.0.0.1:20480"
  unsigned addr = 1;
  std::string station;  // the station file, empty without one
  bool allow_control = false;
  bool slow = false;
  double seconds = 0;       // the suite's own run time
  std::string stopped;      // why the suite ended before its last case; empty: it did not
  std::size_t not_run = 0;  // the cases it did not reach
};

std::string status_name(Status s);
std::string text_report(const Header& h, const std::vector<Result>& results, bool verbose);
nlohmann::json json_report(const Header& h, const std::vector<Result>& results);
std::string junit_report(const Header& h, const std::vector<Result>& results);

}  // namespace kzm::check
