// SPDX-License-Identifier: MIT
// Names for the cases of parameterised tests, taken from their rows, so that a case
// reads "Yk/Refusals.AnsweredAtOnceAndChangeNothing/NoTableSelect" in listings, filters
// and failures rather than ".../0". GoogleTest refuses a name that is empty, holds
// anything but letters, digits and underscores, or repeats within its suite: a row
// whose name would do so is fixed in the row, where its meaning is.
#ifndef KZ_TEST_CASE_NAMES_H
#define KZ_TEST_CASE_NAMES_H

#include <cctype>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include <gtest/gtest.h>

namespace kztest {

// A description as a name GoogleTest accepts: letters, digits and underscores kept,
// apostrophes dropped, every other run of characters one underscore between words
// ("frame's length 0" gives "frames_length_0"). A name that is already valid is kept.
inline std::string test_name(std::string_view text) {
  std::string out;
  bool gap = false;
  for (char c : text) {
    if (c == '\'') continue;
    if (std::isalnum(static_cast<unsigned char>(c)) || c == '_') {
      if (gap && !out.empty()) out += '_';
      out += c;
      gap = false;
    } else {
      gap = true;
    }
  }
  return out;
}

// What describes a row: its `name` member, else its `what` member, else what GoogleTest
// prints of it (its PrintTo, or the value of a number).
template <typename Row>
std::string case_text(const Row &row) {
  if constexpr (requires { std::string_view(row.name); }) {
    return std::string(row.name);
  } else if constexpr (requires { std::string_view(row.what); }) {
    return std::string(row.what);
  } else {
    return ::testing::PrintToString(row);
  }
}

// A row of testing::Combine: the descriptions of its parts, joined by underscores.
template <typename... Parts>
std::string case_text(const std::tuple<Parts...> &row) {
  return std::apply(
      [](const Parts &...parts) {
        std::string out;
        ((out += (out.empty() ? "" : "_") + case_text(parts)), ...);
        return out;
      },
      row);
}

// The name generator for INSTANTIATE_TEST_SUITE_P: the row's description as a name.
struct CaseName {
  template <typename Info>
  std::string operator()(const Info &info) const {
    return test_name(case_text(info.param));
  }
};

}  // namespace kztest

#endif  // KZ_TEST_CASE_NAMES_H
