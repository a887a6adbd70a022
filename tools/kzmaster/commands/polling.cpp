// SPDX-License-Identifier: MIT
// A group that does not answer is reported and asked again in the next cycle; a failed line
// ends the loop. The exit status is that of the worst outcome seen.
#include "commands/polling.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <optional>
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

  bool line_lost() const { return lost_; }
  void line_back() { lost_ = false; }
  int worst() const { return worst_; }
  const Picture& picture() const { return picture_; }

 private:
  void step(const std::string& command, const Bytes& request, std::uint8_t code) {
    if (lost_ || stop_flag()) return;
    if (!ask_and_apply(command, request, code)) return;
    // Every reply carries the flag; fetch until it drops (bounded, as in the soe command).
    for (int round = 0; round < 64 && picture_.soe_waiting && !stop_flag(); ++round)
      if (!ask_and_apply("soe", soe_request(c_.addr), kFcSoe)) break;
  }

  bool ask_and_apply(const std::string& command, const Bytes& request, std::uint8_t code) {
    int status = kExitOk;
    const auto reply = ask(c_, command, request, code, status);
    worst_ = std::max(worst_, status);
    lost_ = lost_ || status == kExitLink;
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
  bool lost_ = false;  // the line failed in this cycle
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

// The terminal's size, asked anew each cycle so that the view follows a resize.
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

bool set(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0';
}

// How `watch` draws. A live view is redrawn in place, fitted to the terminal, with the
// cursor hidden: only on a terminal that takes escapes (stdout a terminal, TERM set and
// not "dumb"). Changes are in reverse video unless NO_COLOR is set. Anywhere else the
// pages follow one another as `poll` prints them.
struct Style {
  bool live = false;
  bool ansi = false;
};

Style watch_style() {
  const char* term = std::getenv("TERM");
  const bool escapes = ::isatty(STDOUT_FILENO) == 1 && set("TERM") && std::string(term) != "dumb";
  return {escapes, escapes && !set("NO_COLOR")};
}

using Say = std::function<void(const std::string& note)>;

// Opens the line again, every second or every interval if that is longer, until it opens
// or the loop is stopped; each attempt that fails is said.
std::optional<unsigned> reconnect(Context& c, const PollOptions& o, const Say& say) {
  const auto every = std::max(o.interval, std::chrono::milliseconds(1000));
  for (unsigned attempt = 1;; ++attempt) {
    pause(every);
    if (stop_flag()) return std::nullopt;
    std::string error;
    auto link = o.reopen(error);
    nlohmann::json note = {{"type", "reconnect"}, {"attempt", attempt}, {"ok", link != nullptr}};
    if (!link) note["error"] = error;
    c.out.result({}, note);
    if (link) {
      c.session.reconnect(std::move(link));
      return attempt;
    }
    say(fmt::format("line lost: reconnecting every {} s, attempt {} failed: {}",
                    std::chrono::duration_cast<std::chrono::seconds>(every).count(), attempt,
                    error));
  }
}

}  // namespace

void install_stop_handlers() {
  std::signal(SIGINT, on_signal);
  std::signal(SIGTERM, on_signal);
}

int cmd_poll(Context& c, const PollOptions& o) {
  Poller poller(c, o);
  const Style style = o.watch ? watch_style() : Style{};
  unsigned cycle = 0;
  const auto draw = [&](const std::string& note) {
    const ScreenHeader header{c.session.link().name(), c.addr, cycle,
                              format_datetime(local_time(std::chrono::system_clock::now())), note};
    if (style.live)
      c.out.text("\x1b[H\x1b[2J" + render_picture(poller.picture(), c.session.stats(), header,
                                                  style.ansi, terminal_size()));
    else
      c.out.text(render_picture(poller.picture(), c.session.stats(), header, false) + "\n");
  };
  // While the line is down a live view shows each attempt on its page; pages that follow
  // one another get a line each.
  const Say say = [&](const std::string& note) {
    if (style.live)
      draw(note);
    else
      c.out.text(note + "\n");
  };
  if (style.live) c.out.text("\x1b[?25l");  // no cursor blinking over the view
  std::string note;
  for (cycle = 1; o.cycles == 0 || cycle <= o.cycles; ++cycle) {
    poller.cycle();
    if (poller.line_lost() && o.reopen) note = "line lost: " + c.session.stats().last_error;
    draw(note);
    c.out.result({}, cycle_json(cycle, c.session.stats()));
    note.clear();
    if (stop_flag()) break;
    if (poller.line_lost()) {
      const auto attempts = o.reopen ? reconnect(c, o, say) : std::nullopt;
      if (!attempts) break;
      poller.line_back();
      note = fmt::format("line back after {}", count_of(*attempts, "attempt"));
      continue;  // the reconnection waited the interval already
    }
    if (o.cycles == 0 || cycle < o.cycles) pause(o.interval);
  }
  if (style.live) c.out.text("\x1b[?25h");
  return poller.worst();
}

}  // namespace kzm
