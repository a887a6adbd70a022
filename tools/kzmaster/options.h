// SPDX-License-Identifier: MIT
// The command line: link options, station options and the commands with their arguments.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "check/cli.h"
#include "commands/commands.h"
#include "commands/polling.h"
#include "line/transport.h"
#include "load/cli.h"

namespace kzm {

enum class Command { sync, measure, yc, allyx, dd, soe, yk, raw, poll, decode, check, load };

// Where a TCP station is: a host name or address and a port, both as text for the resolver.
struct HostPort {
  std::string host;
  std::string port;
};

struct Options {
  std::string tcp = "127.0.0.1:20480";
  HostPort tcp_at;  // tcp, checked and taken apart
  SerialSettings serial;
  unsigned addr = 1;
  unsigned timeout_ms = 2000;
  int retries = 1;
  unsigned yk_wait_ms = 12000;
  bool json = false;
  bool verbose = false;

  Command command = Command::sync;
  unsigned group = 0;
  bool soe_once = false;
  unsigned soe_max_requests = 64;
  YkOperation yk_op = YkOperation::select;
  std::optional<YkOperation> yk_then;  // select --execute or --cancel
  unsigned yk_number = 0;
  std::string yk_action_text;
  std::uint8_t yk_action = 0;
  std::vector<std::string> hex;  // raw and decode
  bool add_checksum = false;
  bool raw_as_is = false;
  Bytes raw_frame;
  std::string yc_groups = "0-2";
  std::string dd_groups = "0-1";
  unsigned interval_ms = 1000;
  PollOptions poll;
  std::string decode_file;
  bool as_request = false;  // decode --request, --reply
  bool as_reply = false;
  std::optional<Direction> direction;
  check::CheckOptions check;
  load::LoadOptions load;
};

void declare_options(CLI::App& app, Options& o);
// Turns the texts taken by the parser into values; throws CLI::ValidationError.
void finish_options(Options& o);

// "HOST:PORT" or "[IPV6-ADDRESS]:PORT" with a port from 1 to 65535; nothing otherwise.
std::optional<HostPort> parse_host_port(const std::string& text);
// "close", "open", "0x55" or "85" -> the action byte.
std::optional<std::uint8_t> parse_action(const std::string& text);

}  // namespace kzm
