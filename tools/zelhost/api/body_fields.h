// SPDX-License-Identifier: MIT
// The fields of a request's JSON body, each read with its type and range; the first
// that is wrong (or a field the request does not know) is kept, for the 400 that names
// it. A field left out takes its default.
#ifndef ZELHOST_API_BODY_FIELDS_H
#define ZELHOST_API_BODY_FIELDS_H

#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace zelhost {

class BodyFields {
 public:
  BodyFields(const nlohmann::json &body, std::initializer_list<const char *> known) : body_(body) {
    for (const auto &[key, value] : body.items()) {
      bool mine = false;
      for (const char *k : known) mine = mine || key == k;
      if (!mine) {
        bad(key, "not a field of this request");
        return;
      }
    }
  }

  int64_t integer(const char *key, int64_t lo, int64_t hi, int64_t fallback) {
    if (!body_.contains(key)) return fallback;
    const nlohmann::json &v = body_[key];
    bool whole =
        v.is_number_integer() || (v.is_number_unsigned() && v.get<uint64_t>() <= INT64_MAX);
    if (whole && v.get<int64_t>() >= lo && v.get<int64_t>() <= hi) return v.get<int64_t>();
    bad(key, fmt::format("expected a whole number from {} to {}", lo, hi));
    return fallback;
  }

  double number(const char *key, double lo, double hi, double fallback) {
    if (!body_.contains(key)) return fallback;
    const nlohmann::json &v = body_[key];
    if (v.is_number() && std::isfinite(v.get<double>()) && v.get<double>() >= lo &&
        v.get<double>() <= hi)
      return v.get<double>();
    bad(key, fmt::format("expected a number from {} to {}", lo, hi));
    return fallback;
  }

  bool boolean(const char *key, bool fallback) {
    if (!body_.contains(key)) return fallback;
    if (body_[key].is_boolean()) return body_[key].get<bool>();
    bad(key, "expected true or false");
    return fallback;
  }

  void bad(const std::string &field, const std::string &why) {
    if (!field_.empty()) return;
    field_ = field;
    why_ = why;
  }
  bool ok() const { return field_.empty(); }
  const std::string &field() const { return field_; }
  const std::string &why() const { return why_; }

 private:
  const nlohmann::json &body_;
  std::string field_, why_;
};

}  // namespace zelhost

#endif  // ZELHOST_API_BODY_FIELDS_H
