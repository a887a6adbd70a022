// SPDX-License-Identifier: MIT
#include "options.h"

#include <fmt/format.h>

#include "codec/frame.h"
#include "codec/numbers.h"
#include "render/exit_codes.h"

namespace kzm {
namespace {

const CLI::Range kByte(0, 255);

// What makes a typed frame one the station does not answer as it stands: a size its length
// field does not give (the station waits for the rest, or takes what follows as the next
// frame), or a wrong checksum (it drops the frame).
std::optional<std::string> frame_flaw(const Bytes& frame) {
  const auto length = length_field(frame);
  if (!length) return "no length field";
  // The length leaves out four bytes, the two in front and the two of the checksum: a length of 10
  // makes a frame of 14.
  if (frame.size() != *length + 4)
    return fmt::format("the length field {} makes a frame of {} bytes, {} given: the station {}",
                       *length, *length + 4, frame.size(),
                       frame.size() < *length + 4 ? "would wait for the rest"
                                                  : "would read the bytes after it apart");
  // The checksum is sent low byte first, so the last bytes 34 12 mean 0x1234.
  const auto sent =
      static_cast<std::uint16_t>(frame[frame.size() - 2] | frame[frame.size() - 1] << 8);
  // Starts after the two leading bytes and stops before the checksum. The size test above has to
  // come first, as it makes sure the frame holds that many bytes.
  const std::uint16_t sum = checksum(std::span(frame).subspan(2, *length));
  if (sent != sum)
    return fmt::format(
        "the checksum is {:02X} {:02X}, the bytes sum to {:02X} {:02X}: the station would drop "
        "the frame unanswered",
        sent & 0xFF, sent >> 8, sum & 0xFF, sum >> 8);
  return std::nullopt;
}

void declare_link(CLI::App& app, Options& o) {
  app.add_option("--tcp", o.tcp, "station at HOST:PORT")->capture_default_str()->group("Line");
  app.add_option("--serial", o.serial.device, "serial DEVICE instead of TCP")->group("Line");
  app.add_option("--baud", o.serial.baud, "serial speed")->capture_default_str()->group("Line");
  app.add_option("--parity", o.serial.parity, "serial parity")
      ->check(CLI::IsMember({"none", "even", "odd"}))
      ->capture_default_str()
      ->group("Line");
  app.add_option("--data-bits", o.serial.data_bits, "serial data bits")
      ->check(CLI::Range(5, 8))
      ->capture_default_str()
      ->group("Line");
  // A POSIX serial port has no setting for 1.5 stop bits: it is refused before the port opens.
  app.add_option("--stop-bits", o.serial.stop_bits, "serial stop bits")
      ->check(CLI::Validator(
          [](const std::string& v) {
            return v == "1" || v == "2" ? std::string()
                                        : "1 or 2 (a serial port here has no setting for 1.5 "
                                          "stop bits), got " +
                                              v;
          },
          "{1,2}"))
      ->capture_default_str()
      ->group("Line");
  app.add_option("--addr", o.addr, "station address byte")->check(kByte)->capture_default_str();
  app.add_option("--timeout", o.timeout_ms, "ms to wait for a reply")->capture_default_str();
  app.add_option("--retries", o.retries, "times a poll is repeated on silence or a malformed reply")
      ->check(CLI::NonNegativeNumber)
      ->capture_default_str();
  app.add_option("--yk-wait", o.yk_wait_ms, "ms to wait for a telecontrol confirmation")
      ->capture_default_str();
  app.add_flag("--json", o.json, "one JSON object a line");
  app.add_flag("-v,--verbose", o.verbose, "show the frames in hex");
}

// Adds a subcommand whose callback records which command was chosen. It is returned so that the
// caller can attach the options of that command.
CLI::App* command(CLI::App& app, Options& o, Command c, const char* name, const char* what) {
  CLI::App* sub = app.add_subcommand(name, what);
  sub->callback([&o, c] { o.command = c; });
  return sub;
}

// Two levels work together: the outer subcommand records telecontrol as the command, the inner one
// records the operation. All three operations write the same point number, as only one of them can
// be the operation carried out.
void declare_yk(CLI::App& app, Options& o) {
  CLI::App* yk = command(app, o, Command::yk, "yk", "telecontrol: select, execute, cancel");
  yk->require_subcommand(1);
  CLI::App* sel = yk->add_subcommand("select", "select point N with an action");
  sel->add_option("N", o.yk_number, "telecontrol number")->check(kByte)->required();
  // Kept as text, because it may be a word or a number; finish_options converts it for a select
  // only.
  sel->add_option("ACTION", o.yk_action_text, "close, open or a raw byte such as 0x55")->required();
  // This flag and the next leave the operation at select and only note what is to follow on the
  // same line. They exclude each other, since a selection is either executed or cancelled.
  auto* exe = sel->add_flag_callback(
      "--execute", [&o] { o.yk_then = YkOperation::execute; },
      "once the select is confirmed, execute it on the same line");
  auto* can = sel->add_flag_callback(
      "--cancel", [&o] { o.yk_then = YkOperation::cancel; },
      "once the select is confirmed, cancel it on the same line");
  exe->excludes(can);
  sel->callback([&o] { o.yk_op = YkOperation::select; });
  yk->add_subcommand("execute", "execute the selection")
      ->callback([&o] { o.yk_op = YkOperation::execute; })
      ->add_option("N", o.yk_number, "telecontrol number")
      ->check(kByte)
      ->required();
  yk->add_subcommand("cancel", "cancel the selection")
      ->callback([&o] { o.yk_op = YkOperation::cancel; })
      ->add_option("N", o.yk_number, "telecontrol number")
      ->check(kByte)
      ->required();
}

// Serves both poll and watch, which run as the same command and differ only in the flag that the
// callback stores.
void declare_poll(CLI::App& app, Options& o, Command c, const char* name, const char* what,
                  bool watch) {
  CLI::App* sub = command(app, o, c, name, what);
  // Replaces the callback that command() has just set, so it must record the command itself.
  sub->callback([&o, watch] {
    o.command = Command::poll;
    o.poll.watch = watch;
  });
  sub->add_option("--interval", o.interval_ms, "ms between cycles")->capture_default_str();
  sub->add_option("--cycles", o.poll.cycles, "cycles to run, 0: until interrupted")
      ->capture_default_str();
  // The group lists stay text at this point and become numbers in finish_options.
  sub->add_option("--yc-groups", o.yc_groups, "telemetry groups, e.g. 0-3,7")
      ->capture_default_str();
  sub->add_option("--dd-groups", o.dd_groups, "energy groups")->capture_default_str();
}

void declare_commands(CLI::App& app, Options& o) {
  command(app, o, Command::sync, "sync", "time synchronisation: the station's date and time");
  command(app, o, Command::measure, "measure", "time measurement (empty reply)");
  command(app, o, Command::yc, "yc", "the 32 telemetry values of a group")
      ->add_option("GROUP", o.group, "telemetry group number, 0 to 255")
      ->check(kByte)
      ->required();
  command(app, o, Command::allyx, "allyx", "all teleindication as a grid of bits");
  command(app, o, Command::dd, "dd", "the 16 energy counters of a group")
      ->add_option("GROUP", o.group, "energy group number, 0 to 255")
      ->check(kByte)
      ->required();
  CLI::App* soe =
      command(app, o, Command::soe, "soe", "sequence of events, repeated while more wait");
  soe->add_flag("--once", o.soe_once, "one request only, whatever --max-requests says");
  soe->add_option("--max-requests", o.soe_max_requests,
                  "requests at most while records still wait; stopping there is said")
      ->check(CLI::Range(1u, 1000000u))
      ->capture_default_str();
  declare_yk(app, o);
  CLI::App* raw = command(app, o, Command::raw, "raw", "send any frame, show the answer");
  raw->add_option("HEX", o.hex, "the frame in hex")->required();
  raw->add_flag("-c,--checksum", o.add_checksum, "append the checksum to the frame given");
  raw->add_flag("--as-is", o.raw_as_is,
                "send the frame even when its length field or checksum is wrong (the station "
                "drops such a frame: no answer comes)");
  declare_poll(app, o, Command::poll, "poll", "polling cycles, the picture after each", false);
  declare_poll(app, o, Command::poll, "watch", "polling cycles as a live view", true);
  CLI::App* dec = command(app, o, Command::decode, "decode",
                          "decode frames: hex words, or lines of hex or monitor lines");
  dec->add_option("HEX", o.hex, "a frame or frames in hex; none: read lines from stdin");
  dec->add_option("-f,--file", o.decode_file,
                  "read lines from a file (a monitor log), - for stdin");
  dec->add_flag("--request", o.as_request, "take hex frames as requests (not with --reply)");
  dec->add_flag("--reply", o.as_reply, "take hex frames as replies (not with --request)");
  check::declare_check(app, o.check, [&o] { o.command = Command::check; });
  load::declare_load(app, o.load, [&o] { o.command = Command::load; });
}

}  // namespace

// Splits at the last colon, so "[::1]:20480" gives the host ::1 without brackets and the port
// 20480.
std::optional<HostPort> parse_host_port(const std::string& text) {
  const auto colon = text.rfind(':');
  if (colon == std::string::npos) return std::nullopt;
  std::string host = text.substr(0, colon);
  const std::string port = text.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  else if (host.find_first_of("[]:") != std::string::npos)
    return std::nullopt;  // an IPv6 address needs its brackets
  // The number serves only for the range test; the port is handed on as the text that was typed.
  const auto number = parse_number(port);
  if (host.empty() || !number || *number < 1 || *number > 65535) return std::nullopt;
  return HostPort{host, port};
}

// Accepts the two words or any byte, so "close", "0xCC" and "204" give the same action. Words in
// other spellings fall through to the number parser and fail there.
std::optional<std::uint8_t> parse_action(const std::string& text) {
  if (text == "close") return kActionClose;
  if (text == "open") return kActionOpen;
  // from_chars does not accept a 0x prefix, so it is cut off and the base chosen here; a bare "0x"
  // leaves nothing and is refused.
  const bool hex = text.starts_with("0x") || text.starts_with("0X");
  const auto v = parse_number(hex ? std::string_view(text).substr(2) : text, hex ? 16 : 10);
  if (!v || *v > 255) return std::nullopt;
  return static_cast<std::uint8_t>(*v);
}

void declare_options(CLI::App& app, Options& o) {
  app.require_subcommand(1);
  // Lets the program's own options stand after the command name too, as in "yc 3 --json".
  app.fallthrough();
  declare_link(app, o);
  declare_commands(app, o);
  // After the commands, which would take it over otherwise: it stands once, under the
  // program's own help.
  app.footer(kExitCodesHelp);
}

// Call it once, after a successful parse, since it relies on the command recorded by then. Bad
// input is thrown as a ValidationError, which the handler around the parse catches as well.
void finish_options(Options& o) {
  if (o.as_request && o.as_reply)
    throw CLI::ValidationError("--request", "give --request or --reply, not both");
  if (o.as_request) o.direction = Direction::request;
  if (o.as_reply) o.direction = Direction::reply;
  if (o.command == Command::yk && o.yk_op == YkOperation::select) {
    const auto action = parse_action(o.yk_action_text);
    if (!action) throw CLI::ValidationError("ACTION", "close, open or a byte such as 0x55");
    o.yk_action = *action;
  }
  if (o.command == Command::raw) {
    std::string joined, error;
    // The words are joined with spaces, so a frame may be typed as one quoted argument or as many
    // separate ones.
    for (const std::string& w : o.hex) joined += w + " ";
    auto bytes = parse_hex(joined, &error);
    if (bytes && o.add_checksum) bytes = append_checksum(*bytes);
    // An empty error text means the hex itself was readable and appending the checksum failed,
    // which calls for a different message.
    if (!bytes) throw CLI::ValidationError("HEX", error.empty() ? "too short for a frame" : error);
    // The flaw is worked out in either case, but with --as-is it does not stop the frame.
    if (const auto flaw = frame_flaw(*bytes); flaw && !o.raw_as_is)
      throw CLI::ValidationError(
          "HEX", *flaw + " (-c appends the right checksum, --as-is sends the frame as it is)");
    o.raw_frame = *bytes;
  }
  // Covers watch as well, which was recorded as poll.
  if (o.command == Command::poll) {
    const auto yc = parse_group_list(o.yc_groups), dd = parse_group_list(o.dd_groups);
    if (!yc || !dd) throw CLI::ValidationError("groups", "a list such as 0-3,7 of 0 to 255");
    o.poll.yc_groups = *yc;
    o.poll.dd_groups = *dd;
    o.poll.interval = std::chrono::milliseconds(o.interval_ms);
  }
  // The address is checked whatever the command is, so a malformed --tcp stops even a decode;
  // naming a serial device skips the test.
  if (o.serial.device.empty()) {
    const auto at = parse_host_port(o.tcp);
    if (!at)
      throw CLI::ValidationError(
          "--tcp",
          "HOST:PORT with a port from 1 to 65535, or [ADDRESS]:PORT for IPv6, got " + o.tcp);
    o.tcp_at = *at;
  }
}

}  // namespace kzm
