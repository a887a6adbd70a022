// SPDX-License-Identifier: MIT
#include "check/judge.h"

#include <fmt/format.h>

#include "requests.h"

namespace kzm::check {

std::string hex_byte(unsigned b) { return fmt::format("{:02X}", b); }

bool usable(Run& r, const std::optional<Decoded>& d, std::uint8_t code, std::uint8_t addr,
            const std::string& what) {
  if (!d) {
    r.fail(what + ": no answer" + (r.line.line_failed() ? " (" + r.line.error() + ")" : ""));
    return false;
  }
  bool ok = true;
  for (const Problem& p : d->problems)
    if (p.severity == Problem::Severity::error) {
      r.fail(what + ": " + p.text);
      ok = false;
    }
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
  return ok;
}

std::optional<Decoded> poll(Run& r, const Bytes& request, const std::string& what) {
  auto d = r.line.ask(request, r.setup.reply_wait, r.setup.retries);
  if (!usable(r, d, request[4], request[5], what)) return std::nullopt;
  return d;
}

void expect_silence(Run& r, const std::string& what) {
  for (const Decoded& d : r.line.listen(r.setup.quiet))
    r.fail(what + ": answered with " + to_hex(d.frame));
}

void expect_alive(Run& r) {
  poll(r, time_measure_request(r.setup.addr), "the time measurement after it");
}

std::optional<YkBody> expect_confirmation(Run& r, const Bytes& request, const YkExpect& e,
                                          std::chrono::milliseconds wait) {
  const std::string what = fmt::format("confirmation of {} {}", hex_byte(e.code), e.number);
  const auto d = r.line.ask(request, wait, 0);  // a telecontrol is never sent twice
  if (!usable(r, d, e.code, r.setup.addr, what)) return std::nullopt;
  const YkBody* b = std::get_if<YkBody>(&d->body);
  if (!b) return std::nullopt;
  if (b->number != e.number) r.fail(fmt::format("{}: carries number {}", what, b->number));
  if (e.action && b->action != e.action)
    r.fail(fmt::format("{}: echoes action {}, the select sent {}", what,
                       hex_byte(b->action.value_or(0)), hex_byte(*e.action)));
  if (e.result && b->result != e.result)
    r.fail(fmt::format("{}: result {}, expected {}", what, b->result.value_or(0),
                       *e.result == 1 ? "1 (positive)" : "0 (negative)"));
  if (!e.result) r.note(fmt::format("{}: result {}", what, b->result.value_or(0)));
  return *b;
}

bool valid_time(const DateTime& t) {
  static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = t.year % 4 == 0 && (t.year % 100 != 0 || t.year % 400 == 0);
  if (t.month < 1 || t.month > 12 || t.day < 1) return false;
  const int days = t.month == 2 && !leap ? 28 : kDays[t.month - 1];
  return t.day <= days && t.hour < 24 && t.minute < 60 && t.second < 60 &&
         t.millisecond.value_or(0) < 1000;
}

}  // namespace kzm::check
