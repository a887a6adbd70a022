// SPDX-License-Identifier: MIT
// kzmaster: the master side of the line, for commissioning an outstation. Options and
// commands are declared here; the work is done in commands.cpp, poll.cpp and decode_cmd.cpp.
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>

#include <CLI/CLI.hpp>
#include <kz_cli/help_format.h>

#include <kz_s/kz_s.h>

#include "check/check.h"
#include "check/make_station.h"
#include "commands/commands.h"
#include "commands/polling.h"
#include "decode/decode_cmd.h"
#include "load/run.h"
#include "options.h"
#include "render/exit_codes.h"

namespace {

using namespace kzm;

std::unique_ptr<Link> connect(const Options& o, std::error_code& ec) {
  if (!o.serial.device.empty()) return open_serial(o.serial, ec);
  return open_tcp(o.tcp_at.host, o.tcp_at.port, std::chrono::milliseconds(o.timeout_ms), ec);
}

std::unique_ptr<Link> open_link(const Options& o, Output& out) {
  std::error_code ec;
  std::unique_ptr<Link> link = connect(o, ec);
  if (!link) {
    const std::string where = o.serial.device.empty() ? o.tcp : o.serial.device;
    out.failure(
        "cannot open " + where + ": " + ec.message(),
        {{"type", "error"}, {"outcome", "link_error"}, {"line", where}, {"text", ec.message()}});
  }
  return link;
}

// A file that cannot be read is an input that failed, like a line: exit 5, with the
// system's reason.
int run_decode(const Options& o, Output& out) {
  if (!o.decode_file.empty() && o.decode_file != "-") {
    std::error_code ec;
    // On Linux a directory can be opened as a stream and fails only when read, which would look
    // like an empty file; hence the test before opening.
    const bool directory = std::filesystem::is_directory(o.decode_file, ec);
    std::ifstream file;
    if (!directory) file.open(o.decode_file);
    if (directory || !file) {
      // errno is read at once, before another call can change it.
      const std::string why = directory ? "is a directory" : std::strerror(errno);
      out.failure("cannot read " + o.decode_file + ": " + why,
                  {{"type", "error"}, {"file", o.decode_file}, {"text", why}});
      return kExitLink;
    }
    return decode_lines(out, file, o.direction);
  }
  // A file name wins over hex words, and words win over standard input. A dash counts as no file
  // here, so it reaches standard input only when no words are given.
  if (!o.hex.empty()) return decode_words(out, o.hex, o.direction);
  return decode_lines(out, std::cin, o.direction);
}

int run_check(const Options& o, Output& out) {
  if (!o.check.make_station.empty()) return check::write_station(o.check.make_station, out);
  check::Setup s;
  s.addr = static_cast<std::uint8_t>(o.addr);
  s.reply_wait = std::chrono::milliseconds(o.timeout_ms);
  s.retries = o.retries;
  s.yk_wait = std::chrono::milliseconds(o.yk_wait_ms);
  s.tcp = o.serial.device.empty();
  std::string error;
  if (!check::prepare(o.check, s, error)) {
    out.failure(error, {{"type", "error"}, {"text", error}});
    return kExitUsage;
  }
  if (o.check.list) return check::list_cases(o.check, s, out);
  const std::string line = o.serial.device.empty() ? o.tcp : o.serial.device;
  return check::run_check(
      o.check, std::move(s), line, [&] { return open_link(o, out); }, out);
}

int run_on_line(const Options& o, Output& out) {
  auto link = open_link(o, out);
  if (!link) return kExitLink;
  Session session(std::move(link), [&out](Direction d, const Bytes& b) { out.frame(d, b); });
  Context c{session,
            out,
            static_cast<std::uint8_t>(o.addr),
            std::chrono::milliseconds(o.timeout_ms),
            o.retries,
            std::chrono::milliseconds(o.yk_wait_ms)};
  const auto group = static_cast<std::uint8_t>(o.group);
  const auto number = static_cast<std::uint8_t>(o.yk_number);
  switch (o.command) {
    case Command::sync:
      return cmd_sync(c);
    case Command::measure:
      return cmd_measure(c);
    case Command::yc:
      return cmd_yc(c, group);
    case Command::allyx:
      return cmd_allyx(c);
    case Command::dd:
      return cmd_dd(c, group);
    case Command::soe:
      return cmd_soe(c, o.soe_once, o.soe_max_requests);
    case Command::yk:
      return cmd_yk(c, o.yk_op, number, o.yk_action, o.yk_then);
    case Command::raw:
      return cmd_raw(c, o.raw_frame);
    case Command::poll: {
      install_stop_handlers();
      PollOptions poll = o.poll;
      if (poll.watch)
        poll.reopen = [&o](std::string& error) {
          std::error_code ec;
          auto again = connect(o, ec);
          if (!again) error = ec.message();
          return again;
        };
      return cmd_poll(c, poll);
    }
    case Command::decode:
    case Command::check:
    case Command::load:
      break;
  }
  return kExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"kzmaster: poll, decode and operate an outstation as its master", "kzmaster"};
  app.set_version_flag("--version", "kzmaster " KZ_PROJECT_VERSION " (driver " KZ_S_VERSION_MAJOR
                                    "." KZ_S_VERSION_BUILD ")");
  kz_cli::use_help_format(app, 30);
  Options o;
  declare_options(app, o);
  try {
    app.parse(argc, argv);
    finish_options(o);
  } catch (const CLI::ParseError& e) {
    return app.exit(e) == 0 ? kExitOk : kExitUsage;
  }
  Output out(o.json, o.verbose);
  if (o.command == Command::decode) return run_decode(o, out);
  if (o.command == Command::check) return run_check(o, out);
  if (o.command == Command::load)
    return load::run_load_command(o.load, o.tcp, static_cast<std::uint8_t>(o.addr),
                                  std::chrono::milliseconds(o.timeout_ms), out);
  return run_on_line(o, out);
}
