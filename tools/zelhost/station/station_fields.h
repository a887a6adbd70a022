// SPDX-License-Identifier: MIT
// Reading one table of the station file: typed, range-checked fields, each read at most
// once, and a closing check that the table holds no key nobody asked for. Every failure
// becomes a StationError whose message names file, line, column, field and what was
// expected; the reader stops at the first one.
#ifndef ZELHOST_STATION_FIELDS_H
#define ZELHOST_STATION_FIELDS_H

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include <toml++/toml.h>

namespace zelhost {

struct StationError {
  std::string message;
};

// "file:line:column: field: what"
[[noreturn]] void fail_at(const std::string &file, const toml::source_region &where,
                          const std::string &field, const std::string &what);

class Fields {
 public:
  Fields(const std::string &file, const toml::table &table, std::string name)
      : file_(file), table_(table), name_(std::move(name)) {}

  const std::string &name() const { return name_; }
  std::string field(std::string_view key) const;
  int line() const { return static_cast<int>(table_.source().begin.line); }
  bool has(std::string_view key) const { return table_.contains(key); }

  // The node of a key, marked as read; null when absent.
  const toml::node *get(std::string_view key);
  int64_t integer(std::string_view key, int64_t lo, int64_t hi,
                  std::optional<int64_t> fallback = std::nullopt);
  double number(std::string_view key, double lo, double hi, std::optional<double> fallback);
  bool boolean(std::string_view key, std::optional<bool> fallback);
  std::string text(std::string_view key, std::optional<std::string> fallback = std::nullopt);
  // The index of the text among the choices.
  int choice(std::string_view key, std::initializer_list<const char *> choices,
             std::optional<int> fallback);
  // A serial line's stop bits, 1 (the default) or 2: a POSIX serial port has no setting for
  // 1.5, so 1.5 is refused by name.
  int stop_bits();
  // A sub-table or array of tables, or null when absent.
  const toml::table *table(std::string_view key);
  const toml::array *tables(std::string_view key);

  // Fails on the first key that was not read.
  void done() const;
  // Fails at the table itself, or at the key when one is named.
  [[noreturn]] void fail(std::string_view key, const std::string &what) const;

 private:
  const toml::node &required(std::string_view key, const std::string &expected);
  bool absent(std::string_view key);  // marks the key as read

  const std::string &file_;
  const toml::table &table_;
  std::string name_;
  std::set<std::string, std::less<>> read_;
};

}  // namespace zelhost

#endif  // ZELHOST_STATION_FIELDS_H
