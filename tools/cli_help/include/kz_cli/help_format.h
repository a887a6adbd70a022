// SPDX-License-Identifier: MIT
// The layout of the tools' --help, which help2man turns into their manual pages. help2man
// takes an option line apart at the first run of two spaces, and bolds each of its names
// when they are separated by ", ". So every option's names are joined by ", ", without the
// value a negated flag sets ("--monitor, --no-monitor", not "--monitor,--no-monitor{false}"),
// and its description stands two spaces or more after them, or on a line of its own when
// they fill the column.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include <CLI/CLI.hpp>

namespace kz_cli {

class HelpFormatter : public CLI::Formatter {
 public:
  std::string make_option(const CLI::Option* opt, bool is_positional) const override {
    const std::size_t width = get_column_width();
    const std::string names = "  " + make_option_name(opt, is_positional) + make_option_opts(opt);
    const std::string description = make_option_desc(opt);
    if (description.empty()) return names + "\n";
    // Two spaces at least between the names and the description, or a line of its own.
    std::string out = names.size() + 2 > width ? names + "\n" + std::string(width, ' ')
                                               : names + std::string(width - names.size(), ' ');
    for (const char c : description)
      out += c == '\n' ? "\n" + std::string(width, ' ') : std::string(1, c);
    return out + "\n";
  }

  std::string make_option_name(const CLI::Option* opt, bool is_positional) const override {
    const std::string names = CLI::Formatter::make_option_name(opt, is_positional);
    std::string out;
    bool in_value = false;
    for (const char c : names) {
      if (c == '{' || c == '}') {
        in_value = c == '{';
      } else if (!in_value) {
        out += c == ',' ? std::string(", ") : std::string(1, c);
      }
    }
    return out;
  }
};

// Gives the app (and the subcommands declared after this) the layout above.
inline void use_help_format(CLI::App& app, std::size_t column_width) {
  auto formatter = std::make_shared<HelpFormatter>();
  formatter->column_width(column_width);
  app.formatter(formatter);
}

}  // namespace kz_cli
