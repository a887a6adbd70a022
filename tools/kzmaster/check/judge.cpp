// SPDX-License-Identifier: MIT
#include "check/judge.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <set>

#include <fmt/format.h>

#include "check/content.h"
#include "codec/requests.h"
#include "render/describe.h"

namespace kzm::check {

std::string hex_byte(unsigned b) { return fmt::format("{:02X}", b); }

// The result tells only whether the envelope holds, that is, whether a caller may read the body.
// Failures found by judge_content are recorded in the run but do not turn it false.
bool usable(Run& r, const std::optional<Decoded>& d, const Bytes& request,
            const std::string& what) {
  if (!d) {
    r.fail(what + ": no answer" + (r.line.line_failed() ? " (" + r.line.error() + ")" : ""));
    return false;
  }
  const std::uint8_t code = request[4], addr = request[5];
  bool ok = true;
  for (const Problem& p : d->problems)
    if (p.severity == Problem::Severity::error || p.kind == "result") {
      r.fail(what + ": " + p.text);
      // A "result" problem is recorded as a failure but leaves ok as it was, so the body can still
      // be read; any other error makes the answer unusable for good.
      ok = p.kind == "result" && ok;
    }
  // A missing code or address also differs from the request's and is printed as 00.
  if (d->code != code) {
    r.fail(what + ": answer has code " + hex_byte(d->code.value_or(0)) + ", expected " +
           hex_byte(code));
    ok = false;
  }
  if (d->addr != addr) {
    r.fail(what + ": answer carries address " + hex_byte(d->addr.value_or(0)) + ", the request " +
           hex_byte(addr));
    ok = false;
  }
  if (d->frame.size() > 255) {
    r.fail(what + ": answer of " + std::to_string(d->frame.size()) + " bytes, above 255");
    ok = false;
  }
  if (ok && d->soe_flag > 1) {
    r.fail(what + ": SOE flag " + hex_byte(*d->soe_flag) + ", neither 0 nor 1");
    ok = false;
  }
  // Comes last, since judge_content trusts the code and reads body fields, and it updates r.known,
  // which a broken answer must not do.
  if (ok) judge_content(r, request, *d, what);
  return ok;
}

// Asks again up to the set number of retries. An empty result means the reason is already
// recorded, so callers just stop.
std::optional<Decoded> poll(Run& r, const Bytes& request, const std::string& what) {
  auto d = r.line.ask(request, r.setup.reply_wait, r.setup.retries);
  if (!usable(r, d, request, what)) return std::nullopt;
  return d;
}

void expect_silence(Run& r, const std::string& what) {
  for (const Decoded& d : r.line.listen(r.setup.quiet))
    r.fail(what + ": answered with " + to_hex(d.frame));
}

// Since poll may retry, a first request that got lost can go unnoticed here;
// expect_answered_at_once is the stricter form.
void expect_alive(Run& r) {
  poll(r, time_measure_request(r.setup.addr), "the time measurement after it");
}

void expect_answered_at_once(Run& r) {
  const Bytes request = time_measure_request(r.setup.addr);
  const std::string what = "the time measurement after it";
  const auto d = r.line.ask(request, r.setup.reply_wait, 0);
  // An answer or a broken line goes to usable, which words the failure; what remains below is
  // plain silence on a working line.
  if (d || r.line.line_failed()) {
    usable(r, d, request, what);
    return;
  }
  r.fail(what + ": not answered the first time it was sent: the station lost it");
  // The second try only adds a note for diagnosis. The failure stands whatever it brings, and its
  // answer is not judged.
  r.note(r.line.ask(request, r.setup.reply_wait, 0)
             ? "sent again, it was answered: a retry would have hidden the loss"
             : "sent again, it was not answered either");
}

std::optional<YkBody> expect_confirmation(Run& r, const Bytes& request, const YkExpect& e,
                                          std::chrono::milliseconds wait) {
  const std::string what = fmt::format("confirmation of {} {}", hex_byte(e.code), e.number);
  const auto d = r.line.ask(request, wait, 0);  // a telecontrol is never sent twice
  if (!usable(r, d, request, what)) return std::nullopt;
  const YkBody* b = std::get_if<YkBody>(&d->body);
  // The answer may be well formed and still hold another kind of body.
  if (!b) return std::nullopt;
  if (b->number != e.number) r.fail(fmt::format("{}: carries number {}", what, b->number));
  if (e.action && b->action != e.action)
    r.fail(fmt::format("{}: echoes action {}, the select sent {}", what,
                       hex_byte(b->action.value_or(0)), hex_byte(*e.action)));
  if (e.result && b->result != e.result)
    r.fail(fmt::format("{}: result {}, expected {}", what, b->result.value_or(0),
                       *e.result == 1 ? "1 (positive)" : "0 (negative)"));
  if (!e.result) r.note(fmt::format("{}: result {}", what, b->result.value_or(0)));
  // Returned even when number, action or result did not match, so a caller that depends on success
  // must look at the result itself, as switch_at does.
  return *b;
}

bool valid_time(const DateTime& t) {
  // February stands at 29 and is cut to 28 below in ordinary years: 2000 is a leap year, 1900 is
  // not.
  static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = t.year % 4 == 0 && (t.year % 100 != 0 || t.year % 400 == 0);
  // Must precede the table lookup, which a month of 0 or 13 would take out of bounds.
  if (t.month < 1 || t.month > 12 || t.day < 1) return false;
  const int days = t.month == 2 && !leap ? 28 : kDays[t.month - 1];
  return t.day <= days && t.hour < 24 && t.minute < 60 && t.second < 60 &&
         t.millisecond.value_or(0) < 1000;
}

namespace {

// Seconds since the epoch of a station time, read in the zone the station keeps.
double station_seconds(const DateTime& t, bool utc) {
  std::tm tm{};
  tm.tm_year = t.year - 1900;
  tm.tm_mon = t.month - 1;
  tm.tm_mday = t.day;
  tm.tm_hour = t.hour;
  tm.tm_min = t.minute;
  tm.tm_sec = t.second;
  // Leaves it to mktime to find out whether daylight saving time applied at that date.
  tm.tm_isdst = -1;
  // timegm reads the fields as UTC, mktime in the local zone of the machine that runs the check.
  const std::time_t s = utc ? timegm(&tm) : std::mktime(&tm);
  return static_cast<double>(s) + t.millisecond.value_or(0) / 1000.0;
}

double seconds_of(MasterTime t) {
  return std::chrono::duration<double>(t.time_since_epoch()).count();
}

// A clock set to another zone is off by whole hours.
std::string zone_hint(double offset_s) {
  const double hours = std::abs(offset_s) / 3600;
  // Accepts about 1 to 14 hours, at most 0.02 h (72 s) from a whole hour: 7201 s gives the hint,
  // 5400 s does not.
  if (hours < 0.9 || hours > 14.1 || std::abs(hours - std::round(hours)) > 0.02) return {};
  return "; whole hours: does the station keep another time zone? (--station-clock)";
}

}  // namespace

bool judge_time(Run& r, const DateTime& t, MasterTime from, MasterTime to,
                const std::string& what) {
  const double tolerance = r.setup.clock_tolerance_s;
  const double at = station_seconds(t, r.setup.station_utc);
  // A time without milliseconds stands for the whole second it names, so any instant within it may
  // be the true one.
  const double width = t.millisecond ? 0 : 1;
  // Both are negative when the times overlap. For a window of 100.4 to 100.6 and a station second
  // of 97, early is 100.4 - 98 = 2.4; a tolerance of 2 fails it with offset -2.4.
  const double early = seconds_of(from) - (at + width), late = at - seconds_of(to);
  if (early <= tolerance && late <= tolerance) return true;
  const double offset = early > tolerance ? -early : late;
  r.fail(fmt::format("{} {} is {:+.1f} s from the master's clock, beyond the {} s allowed{}", what,
                     format_datetime(t), offset, tolerance, zone_hint(offset)));
  return false;
}

// Sends time syncs until the station's second changes, and keeps the result in r.known.clock so
// that later calls cost nothing. A failed measurement is not kept and would be tried again, taking
// up to 2.5 s, so cases call this before they switch a point.
std::optional<StationClock> station_clock(Run& r) {
  if (r.known.clock) return r.known.clock;
  using std::chrono::system_clock;
  std::optional<double> last;  // the station's second in the last answer
  MasterTime last_sent;
  const auto until = Probe::Clock::now() + std::chrono::milliseconds(2500);
  while (Probe::Clock::now() < until && !r.line.out_of_time()) {
    const auto sent = system_clock::now();
    const auto d = poll(r, time_sync_request(r.setup.addr, local_time(sent)), "time sync reply");
    const auto received = system_clock::now();
    if (!d) return std::nullopt;
    const DateTime& t = std::get<TimeBody>(d->body).time;
    if (!valid_time(t)) return std::nullopt;
    const double at = station_seconds(t, r.setup.station_utc);
    if (last && at != *last) {
      // The station's second `at` began after the last answer was built (not before that
      // request went out) and before this one's arrived.
      const double from = seconds_of(last_sent), to = seconds_of(received);
      // The tick lies somewhere between from and to; the midpoint is the estimate and half the
      // width its error. Sent at 99.98, received at 100.04, second 100: offset -0.01 s,
      // uncertainty 0.03 s.
      r.known.clock = StationClock{at - (from + to) / 2, (to - from) / 2};
      r.note(fmt::format("station clock {:+.3f} s from the master's, known to {:.1f} ms",
                         r.known.clock->offset_s, r.known.clock->uncertainty_s * 1000));
      return r.known.clock;
    }
    last = at;
    // Moving the start along with each round keeps the window down to two neighbouring exchanges,
    // however long the wait for the tick.
    last_sent = sent;
  }
  r.note("the station's time sync second did not tick: its clock is not measured");
  return std::nullopt;
}

bool judge_soe_time(Run& r, const DateTime& t, MasterTime from, MasterTime to,
                    const std::string& what) {
  // A time sync clock beyond the tolerance fails the time sync case; SOE times are then
  // judged against the master's clock, as without a measured one.
  const auto clock = station_clock(r);
  if (!clock || std::abs(clock->offset_s) > r.setup.clock_tolerance_s)
    return judge_time(r, t, from, to, what);
  const double allowed = r.setup.soe_resolution_s + clock->uncertainty_s;
  // Subtracting the offset puts the entry on the master's clock: with a station 0.5 s ahead, 100.7
  // becomes 100.2 and fits a change made between 100.15 and 100.25.
  const double at = station_seconds(t, r.setup.station_utc) - clock->offset_s;
  const double early = seconds_of(from) - at, late = at - seconds_of(to);
  if (early <= allowed && late <= allowed) return true;
  r.fail(
      fmt::format("{} {} is {:.0f} ms {} the change was made (between the execute and its "
                  "confirmation, {:.0f} ms apart), beyond the {:.1f} ms its resolution and "
                  "the station's clock allow",
                  what, format_datetime(t), (early > allowed ? early : late) * 1000,
                  early > allowed ? "before" : "after", (seconds_of(to) - seconds_of(from)) * 1000,
                  allowed * 1000));
  return false;
}

// Each usable reply passes through judge_content, so while the number of waiting records is known,
// every call also counts it down.
std::optional<Decoded> soe_poll(Run& r) { return poll(r, soe_request(r.setup.addr), "SOE reply"); }

}  // namespace kzm::check
