// SPDX-License-Identifier: MIT
// A group that does not answer is reported and asked again in the next cycle; a failed line
// ends the loop. The exit status is that of the worst outcome seen.
#include "commands/polling.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <thread>

#include <fmt/format.h>
#include <sys/ioctl.h>

#include "codec/requests.h"
#include "commands/screen.h"
#include "render/describe.h"
#include "render/picture.h"
#include "render/to_json.h"

namespace kzm {
namespace {

std::atomic<bool>& stop_flag() {
  static std::atomic<bool> flag{false};
  return flag;
}

void on_signal(int) { stop_flag() = true; }

class Poller {
 public:
  Poller(Context& c, const PollOptions& o) : c_(c), o_(o) {}

  void cycle() {
    picture_.begin_cycle();
    step("sync", time_sync_request(c_.addr, local_time(std::chrono::system_clock::now())),
         kFcTimeSync);
    step("allyx", all_yx_request(c_.addr), kFcAllYx);
    for (std::uint8_t g : o_.yc_groups) step("yc", telemetry_request(c_.addr, g), kFcTelemetry);
    for (std::uint8_t g : o_.dd_groups) step("dd", energy_request(c_.addr, g), kFcEnergy);
  }

  bool line_failed() const { return worst_ == kExitLink; }
  int worst() const { return worst_; }
  const Picture& picture() const { return picture_; }

 private:
  void step(const std::string& command, const Bytes& request, std::uint8_t code) {
    if (line_failed() || stop_flag()) return;
    if (!ask_and_apply(command, request, code)) return;
    // Every reply carries the flag; fetch until it drops (bounded, as in the soe command).
    for (int round = 0; round < 64 && picture_.soe_waiting && !stop_flag(); ++round)
      if (!ask_and_apply("soe", soe_request(c_.addr), kFcSoe)) break;
  }

  bool ask_and_apply(const std::string& command, const Bytes& request, std::uint8_t code) {
    int status = kExitOk;
    const auto reply = ask(c_, command, request, code, status);
    worst_ = std::max(worst_, status);
    if (!reply) return false;
    picture_.apply(*reply);
    if (c_.out.json())
      c_.out.result(
          {}, result_json(command, {Outcome::ok, reply, {}, c_.session.stats().last_rtt_ms, {}},
                          request));
    return true;
  }

  Context& c_;
  const PollOptions& o_;
  Picture picture_;
  int worst_ = kExitOk;
};

nlohmann::json cycle_json(unsigned cycle, const LinkStats& s) {
  return {{"type", "cycle"},
          {"cycle", cycle},
          {"stats",
           {{"requests", s.requests},
            {"replies", s.replies},
            {"timeouts", s.timeouts},
            {"malformed", s.malformed},
            {"retries", s.retries},
            {"unexpected", s.unexpected},
            {"last_rtt_ms", s.last_rtt_ms},
            {"last_error", s.last_error}}}};
}

// The terminal's size, asked anew each cycle so that the view follows a resize; 80 x 24
// when stdout is no terminal.
TerminalSize terminal_size() {
  winsize ws{};
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0 || ws.ws_row == 0) return {};
  return {ws.ws_col, ws.ws_row};
}

void pause(std::chrono::milliseconds interval) {
  const auto until = std::chrono::steady_clock::now() + interval;
  while (!stop_flag() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::min(interval, std::chrono::milliseconds(50)));
}

}  // namespace

void install_stop_handlers() {
  std::signal(SIGINT, on_signal);
  std::signal(SIGTERM, on_signal);
}

int cmd_poll(Context& c, const PollOptions& o) {
  Poller poller(c, o);
  constexpr const char* kRedraw = "\x1b[H\x1b[2J";
  if (o.watch) c.out.text("\x1b[?25l");  // no cursor blinking over the view
  for (unsigned n = 1; o.cycles == 0 || n <= o.cycles; ++n) {
    poller.cycle();
    const ScreenHeader header{c.session.link().name(), c.addr, n,
                              format_datetime(local_time(std::chrono::system_clock::now()))};
    const std::string page =
        o.watch ? render_picture(poller.picture(), c.session.stats(), header, true, terminal_size())
                : render_picture(poller.picture(), c.session.stats(), header, false);
    c.out.text(o.watch ? kRedraw + page : page + "\n");
    c.out.result({}, cycle_json(n, c.session.stats()));
    if (poller.line_failed() || stop_flag()) break;
    if (o.cycles == 0 || n < o.cycles) pause(o.interval);
  }
  if (o.watch) c.out.text("\x1b[?25h");
  return poller.worst();
}

}  // namespace kzm
