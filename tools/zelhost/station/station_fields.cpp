// SPDX-License-Identifier: MIT
#include "station/station_fields.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <fmt/format.h>

namespace zelhost {

namespace {

// Gives the "got ..." end of a message. Numbers and booleans are spelled out, since a value out of
// range is of the right kind and only its value explains the refusal; other nodes are named by
// kind alone.
std::string kind_of(const toml::node &n) {
  switch (n.type()) {
    case toml::node_type::string:
      return "a string";
    case toml::node_type::integer:
      return fmt::format("{}", n.as_integer()->get());
    case toml::node_type::floating_point:
      return fmt::format("{}", n.as_floating_point()->get());
    case toml::node_type::boolean:
      return n.as_boolean()->get() ? "true" : "false";
    case toml::node_type::table:
      return "a table";
    case toml::node_type::array:
      return "an array";
    default:
      return "a date or time";
  }
}

std::string range(int64_t lo, int64_t hi) {
  return fmt::format("an integer from {} to {}", lo, hi);
}

// Edits (insertions, deletions, replacements) that turn one key into the other.
size_t edit_distance(std::string_view a, std::string_view b) {
  // One row is enough: row[j] holds the distance from the part of `a` taken so far to the first j
  // letters of `b`. With nothing of `a` taken, that is j insertions.
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      size_t above = row[j];
      // Here row[j] still belongs to the previous letter of `a` and row[j - 1] already to this
      // one; `diagonal` keeps the previous row[j - 1], which has been overwritten. "cout" against
      // "count" ends at 1, one insertion.
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1] ? 1 : 0)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

}  // namespace

void fail_at(const std::string &file, const toml::source_region &where, const std::string &field,
             const std::string &what) {
  // parse_station catches this and puts the message in its result, so nothing after the first
  // failure is read.
  throw StationError{
      fmt::format("{}:{}:{}: {}: {}", file, where.begin.line, where.begin.column, field, what)};
}

std::string Fields::field(std::string_view key) const {
  // An empty key means the table itself. The top level has an empty name, so its keys stand alone,
  // while "port" in "channel[2]" becomes "channel[2].port".
  if (key.empty()) return name_;
  return name_.empty() ? std::string(key) : fmt::format("{}.{}", name_, key);
}

void Fields::fail(std::string_view key, const std::string &what) const {
  // A key left to its default has no position in the file, so the table's position is used, though
  // the message still names the key.
  const toml::node *n = key.empty() ? nullptr : table_.get(key);
  fail_at(file_, n ? n->source() : table_.source(), field(key), what);
}

const toml::node *Fields::get(std::string_view key) {
  // The mark is what makes done() accept the key. has() sets none, so a key that is only tested
  // with has() is still refused there.
  read_.emplace(key);
  return table_.get(key);
}

// A required key that is missing is most often misspelt: a key nobody read yet that is
// one or two letters away from it is named as the unknown key it is.
const toml::node &Fields::required(std::string_view key, const std::string &expected) {
  const toml::node *n = get(key);
  if (n) return *n;
  // Keys already read are passed over, as they are known in their own right. "prt" is one edit
  // from "port" and is reported at its own position.
  for (auto &&[k, node] : table_)
    if (!read_.contains(k.str()) && edit_distance(k.str(), key) <= 2)
      fail_at(file_, k.source(), field(k.str()), fmt::format("unknown key; did you mean {}?", key));
  fail_at(file_, table_.source(), field(key), "missing; expected " + expected);
}

int64_t Fields::integer(std::string_view key, int64_t lo, int64_t hi,
                        std::optional<int64_t> fallback) {
  // The fallback stands in for an absent key only and is returned without a range check; a present
  // but wrong value still fails.
  if (fallback && absent(key)) return *fallback;
  const toml::node &n = required(key, range(lo, hi));
  // Only a TOML integer passes: 10.0 and "10" both leave `v` empty.
  auto v = n.value_exact<int64_t>();
  if (!v || *v < lo || *v > hi)
    fail(key, fmt::format("expected {}, got {}", range(lo, hi), kind_of(n)));
  return *v;
}

double Fields::number(std::string_view key, double lo, double hi, std::optional<double> fallback) {
  if (fallback && absent(key)) return *fallback;
  std::string expected = fmt::format("a number from {} to {}", lo, hi);
  const toml::node &n = required(key, expected);
  std::optional<double> v;
  // A whole number may be written without a decimal point, so 5 reads as 5.0.
  if (n.is_integer()) v = static_cast<double>(n.as_integer()->get());
  if (n.is_floating_point()) v = n.as_floating_point()->get();
  // TOML can spell nan, which compares false with both bounds and would pass the range check
  // without isfinite.
  if (!v || !std::isfinite(*v) || *v < lo || *v > hi)
    fail(key, fmt::format("expected {}, got {}", expected, kind_of(n)));
  return *v;
}

bool Fields::boolean(std::string_view key, std::optional<bool> fallback) {
  if (fallback && absent(key)) return *fallback;
  const toml::node &n = required(key, "true or false");
  if (!n.is_boolean()) fail(key, "expected true or false, got " + kind_of(n));
  return n.as_boolean()->get();
}

std::string Fields::text(std::string_view key, std::optional<std::string> fallback) {
  if (fallback && absent(key)) return *fallback;
  const toml::node &n = required(key, "a string");
  if (!n.is_string()) fail(key, "expected a string, got " + kind_of(n));
  // An empty string passes; callers that need some text, such as the one reading "path", check for
  // it themselves.
  return n.as_string()->get();
}

int Fields::choice(std::string_view key, std::initializer_list<const char *> choices,
                   std::optional<int> fallback) {
  std::string expected = "one of";
  for (const char *c : choices) expected += fmt::format(" \"{}\"", c);
  if (fallback && absent(key)) return *fallback;
  const toml::node &n = required(key, expected);
  if (n.is_string()) {
    int i = 0;
    for (const char *c : choices) {
      // Callers cast this index straight to an enum, so the order of the choices must match the
      // enumerators: "odd" among "none", "even", "odd" gives 2.
      if (n.as_string()->get() == c) return i;
      ++i;
    }
    fail(key, fmt::format("expected {}, got \"{}\"", expected, n.as_string()->get()));
  }
  fail(key, fmt::format("expected {}, got {}", expected, kind_of(n)));
}

int Fields::stop_bits() {
  if (absent("stop_bits")) return 1;
  const toml::node &n = required("stop_bits", "1 or 2");
  const auto v = n.value_exact<int64_t>();
  if (v && (*v == 1 || *v == 2)) return static_cast<int>(*v);
  fail("stop_bits",
       "expected 1 or 2 (a serial port here has no setting for 1.5 stop bits), got " + kind_of(n));
}

const toml::table *Fields::table(std::string_view key) {
  const toml::node *n = get(key);
  // A wrong kind fails here, so null tells the caller only that the key was not written.
  if (n && !n->is_table()) fail(key, "expected a table, got " + kind_of(*n));
  return n ? n->as_table() : nullptr;
}

const toml::array *Fields::tables(std::string_view key) {
  const toml::node *n = get(key);
  if (!n) return nullptr;
  // Callers use as_table() on each element without a check and rely on this one.
  if (!n->is_array_of_tables())
    fail(key, fmt::format("expected tables written as [[{}]], got {}", field(key), kind_of(*n)));
  return n->as_array();
}

bool Fields::absent(std::string_view key) {
  // Marking a key that is absent lets done() list it among the expected ones.
  read_.emplace(key);
  return !table_.contains(key);
}

void Fields::done() const {
  // Must come after the last read, because the known keys are just those asked for. A tcp-server
  // with reconnect_min_ms is refused, as that key is read for a client only.
  for (auto &&[key, node] : table_) {
    if (read_.contains(key.str())) continue;
    std::string known;
    for (const std::string &k : read_) known += (known.empty() ? "" : ", ") + k;
    fail_at(file_, key.source(), field(key.str()), "unknown key; expected one of " + known);
  }
}

}  // namespace zelhost
