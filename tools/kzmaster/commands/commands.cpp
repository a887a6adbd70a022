// SPDX-License-Identifier: MIT
// Telecontrol requests are sent once, never repeated on silence: a repeated execute would
// operate the device twice. Polls are repeated up to --retries times.
#include "commands/commands.h"

#include <cmath>
#include <cstdlib>
#include <ctime>

#include <fmt/format.h>

#include "codec/decode.h"
#include "codec/requests.h"
#include "line/answer_match.h"
#include "render/describe.h"
#include "render/exit_codes.h"
#include "render/to_json.h"

namespace kzm {
namespace {

using nlohmann::json;

// A telecontrol is answered by its own confirmation alone: a confirmation of another code
// in its place is a malformed answer, not silence.
void judge_other_code(Exchange& x, const Bytes& request) {
  if (x.outcome != Outcome::timeout || !x.instead || !is_telecontrol(request[4])) return;
  x.outcome = Outcome::malformed;
  x.error =
      fmt::format("malformed answer: the confirmation carries function code {}, the request {}",
                  function_text(*x.instead->code), function_text(request[4]));
  x.reply = std::move(x.instead);
  x.instead.reset();
}

std::optional<Decoded> exchange(Context& c, const std::string& command, const Bytes& request,
                                std::optional<std::uint8_t> expect, std::chrono::milliseconds wait,
                                int retries, int& status, Exchange* seen = nullptr) {
  Exchange x = c.session.transact(request, expect, wait, retries);
  if (expect) judge_other_code(x, request);
  if (seen) *seen = x;
  status = exit_code(x.outcome);
  if (x.outcome == Outcome::ok) return x.reply;
  std::string text = command + ": " + x.error;
  if (x.reply) text += "\n" + describe_frame(*x.reply);
  json o = result_json(command, x, request);
  if (x.outcome == Outcome::link_error) o["line"] = c.session.link().name();
  c.out.failure(text, o);
  return std::nullopt;
}

std::string soe_note(const Decoded& d) {
  return d.soe_flag == 1 ? "  (SOE records wait in the station)" : "";
}

// Prints the reply under a title line; `extra` joins the JSON object.
int show(Context& c, const std::string& command, const Bytes& request, const Decoded& reply,
         const std::string& title, const std::string& body, const json& extra = json::object()) {
  Exchange x{Outcome::ok, reply, {}, c.session.stats().last_rtt_ms, {}};
  json o = result_json(command, x, request);
  o.update(extra);
  c.out.result(fmt::format("{} from station {} in {:.1f} ms{}\n{}", title, *reply.addr, x.rtt_ms,
                           soe_note(reply), body),
               o);
  return kExitOk;
}

int poll_one(Context& c, const std::string& command, const Bytes& request, std::uint8_t code,
             const std::string& title) {
  int status = kExitOk;
  const auto reply = ask(c, command, request, code, status);
  if (!reply) return status;
  return show(c, command, request, *reply, title, describe_body(reply->body));
}

// Seconds of a date and time read as UTC: differences of two of them are what their wall
// clocks differ by.
double wall_seconds(const DateTime& t) {
  using namespace std::chrono;
  const sys_seconds at = sys_days{year{t.year} / month{static_cast<unsigned>(t.month)} /
                                  day{static_cast<unsigned>(t.day)}} +
                         hours{t.hour} + minutes{t.minute} + seconds{t.second};
  return static_cast<double>(at.time_since_epoch().count());
}

// "+02:00", "-03:30".
std::string utc_offset_text(long seconds) {
  const long minutes = std::labs(seconds) / 60;
  return fmt::format("{}{:02}:{:02}", seconds < 0 ? '-' : '+', minutes / 60, minutes % 60);
}

// A station clock that is whole hours off the master's keeps another zone: most often UTC
// under a master on local time, or local time under one on UTC. `master_utc_offset_s`: how
// far the master's local time is ahead of UTC. Empty when nothing points to a zone.
std::string zone_warning(const DateTime& station, const DateTime& master,
                         long master_utc_offset_s) {
  // The reply is read a moment after the request: a minute either way is the same offset.
  constexpr double kSlack_s = 60;
  const double offset = wall_seconds(station) - wall_seconds(master);
  const bool keeps_utc = master_utc_offset_s != 0 &&
                         std::abs(offset + static_cast<double>(master_utc_offset_s)) <= kSlack_s;
  const double hours = std::round(offset / 3600);
  const bool whole_hours =
      hours != 0 && std::abs(hours) <= 14 && std::abs(offset - hours * 3600) <= kSlack_s;
  if (!keeps_utc && !whole_hours) return {};
  const long minutes = std::lround(std::abs(offset) / 60);
  std::string text = fmt::format("the station's clock is {} h{} {} the master's: ", minutes / 60,
                                 minutes % 60 != 0 ? fmt::format(" {} min", minutes % 60) : "",
                                 offset < 0 ? "behind" : "ahead of");
  if (keeps_utc)
    return text + fmt::format("it keeps UTC, the master local time (UTC{})",
                              utc_offset_text(master_utc_offset_s));
  if (master_utc_offset_s == 0)
    return text + "it keeps local time (of another zone), the master UTC";
  return text + fmt::format("it keeps another time zone than the master (UTC{})",
                            utc_offset_text(master_utc_offset_s));
}

std::string set_groups(const AllYxBody& b, json& list) {
  std::string text;
  for (std::size_t g = 0; g < kYxGroups; ++g) {
    if (b.status[g] == 0) continue;
    list.push_back(g);
    text += fmt::format(" {}", g);
  }
  return text.empty() ? " none" : text;
}

}  // namespace

json result_json(const std::string& command, const Exchange& x, const Bytes& request) {
  json o = {{"type", "result"},
            {"command", command},
            {"outcome", outcome_name(x.outcome)},
            {"request", to_hex(request)}};
  if (x.outcome == Outcome::ok) o["rtt_ms"] = x.rtt_ms;
  if (!x.error.empty()) o["error"] = x.error;
  if (x.reply) o["reply"] = to_json(*x.reply);
  if (x.instead) o["instead"] = to_json(*x.instead);
  return o;
}

int exit_code(Outcome o) {
  switch (o) {
    case Outcome::ok:
      return kExitOk;
    case Outcome::timeout:
      return kExitTimeout;
    case Outcome::malformed:
      return kExitMalformed;
    case Outcome::link_error:
      return kExitLink;
  }
  return kExitLink;
}

std::optional<Decoded> ask(Context& c, const std::string& command, const Bytes& request,
                           std::uint8_t expect, int& status) {
  return exchange(c, command, request, expect, c.timeout, c.retries, status);
}

int cmd_sync(Context& c) {
  const auto clock = std::chrono::system_clock::now();
  const DateTime now = local_time(clock);
  const Bytes request = time_sync_request(c.addr, now);
  int status = kExitOk;
  const auto reply = ask(c, "sync", request, kFcTimeSync, status);
  if (!reply) return status;
  const auto& t = std::get<TimeBody>(reply->body).time;
  DateTime sent = now;
  sent.millisecond.reset();
  std::string body = fmt::format("  station time  {}\n  master sent   {}\n", format_datetime(t),
                                 format_datetime(sent));
  json extra = {{"station_time", to_json(t)}, {"master_time", to_json(sent)}};
  const std::time_t secs = std::chrono::system_clock::to_time_t(clock);
  std::tm local{};
  localtime_r(&secs, &local);
  if (const std::string warning = zone_warning(t, sent, local.tm_gmtoff); !warning.empty()) {
    body += "  warning       " + warning + "\n";
    extra["warning"] = warning;
  }
  return show(c, "sync", request, *reply, "time synchronisation", body, extra);
}

int cmd_measure(Context& c) {
  return poll_one(c, "measure", time_measure_request(c.addr), kFcTimeMeasure,
                  "time measurement: empty reply");
}

int cmd_yc(Context& c, std::uint8_t group) {
  return poll_one(c, "yc", telemetry_request(c.addr, group), kFcTelemetry,
                  fmt::format("telemetry group {}", group));
}

int cmd_allyx(Context& c) {
  const Bytes request = all_yx_request(c.addr);
  int status = kExitOk;
  const auto reply = ask(c, "allyx", request, kFcAllYx, status);
  if (!reply) return status;
  const auto& body = std::get<AllYxBody>(reply->body);
  json list = json::array();
  const std::string groups = set_groups(body, list);
  return show(c, "allyx", request, *reply, "all teleindication",
              yx_grid(body.status) + "  groups with a point set:" + groups + "\n",
              {{"set_groups", list}});
}

int cmd_dd(Context& c, std::uint8_t group) {
  return poll_one(c, "dd", energy_request(c.addr, group), kFcEnergy,
                  fmt::format("energy group {}", group));
}

int cmd_soe(Context& c, bool once, unsigned max_requests) {
  // Each reply takes what waits; the flag says whether more came meanwhile. The bound
  // keeps a station that always reports more from holding the tool forever.
  const unsigned rounds = once ? 1 : max_requests;
  for (unsigned round = 0; round < rounds; ++round) {
    const Bytes request = soe_request(c.addr);
    int status = kExitOk;
    const auto reply = ask(c, "soe", request, kFcSoe, status);
    if (!reply) return status;
    const auto& events = std::get<SoeBody>(reply->body).events;
    std::string body;
    for (const SoeEvent& e : events) body += "  " + soe_line(e) + "\n";
    if (events.empty()) body = "  no events\n";
    show(c, "soe", request, *reply, count_of(events.size(), "SOE event"), body);
    if (once || reply->soe_flag != 1) return kExitOk;
  }
  c.out.result(fmt::format("stopped after {}: SOE records still wait in the station "
                           "(--max-requests sets the limit)\n",
                           count_of(rounds, "request")),
               {{"type", "note"},
                {"command", "soe"},
                {"stopped", "max_requests"},
                {"requests", rounds},
                {"soe_waiting", true}});
  return kExitOk;
}

namespace {

// `after_select`: a positive select of the number came just before on this line.
int yk_once(Context& c, YkOperation op, std::uint8_t number, std::uint8_t action,
            bool after_select) {
  static constexpr const char* kNames[] = {"select", "execute", "cancel"};
  const std::string name = kNames[static_cast<int>(op)];
  const Bytes request = op == YkOperation::select    ? yk_select_request(c.addr, number, action)
                        : op == YkOperation::execute ? yk_execute_request(c.addr, number)
                                                     : yk_cancel_request(c.addr, number);
  int status = kExitOk;
  const auto reply = exchange(c, "yk " + name, request, request[4], c.yk_wait, 0, status);
  if (!reply) return status;
  const auto& yk = std::get<YkBody>(reply->body);
  const bool positive = yk.result == 1;
  std::string title = fmt::format("telecontrol {} {}", name, number);
  if (op == YkOperation::select) title += " " + action_text(action);
  json extra = {{"positive", positive}};
  std::string body = describe_body(reply->body);
  if (!positive) {
    const std::string why =
        negative_reason(op, number, action, {c.session.stats().last_rtt_ms / 1000.0, after_select});
    extra["reason"] = why;
    body += fmt::format("  {:<10} {}\n", "reason", why);
  }
  show(c, "yk " + name, request, *reply,
       title + ": " + (positive ? "positive" : "NEGATIVE") + " confirmation", body, extra);
  return positive ? kExitOk : kExitNegative;
}

}  // namespace

int cmd_yk(Context& c, YkOperation op, std::uint8_t number, std::uint8_t action,
           std::optional<YkOperation> then) {
  const int status = yk_once(c, op, number, action, false);
  if (status != kExitOk || !then) return status;
  return yk_once(c, *then, number, action, true);
}

int cmd_raw(Context& c, const Bytes& frame) {
  int status = kExitOk;
  Exchange x;
  const auto reply = exchange(c, "raw", frame, std::nullopt, c.timeout, c.retries, status, &x);
  if (!reply) return status;
  c.out.result(fmt::format("answer in {:.1f} ms\n{}", x.rtt_ms, describe_frame(*reply)),
               result_json("raw", x, frame));
  const auto* yk = std::get_if<YkBody>(&reply->body);
  return yk && yk->result && *yk->result != 1 ? kExitNegative : kExitOk;
}

}  // namespace kzm
