// SPDX-License-Identifier: MIT
// Values the simulation moves are judged against the range they may have moved in; a
// point a telecontrol switches may hold either state until the check knows which, and
// one a field device feeds any.
#include "check/content.h"

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "check/judge.h"
#include "render/describe.h"

namespace kzm::check {
namespace {

// The 12-bit field of a value: its integer part, low 12 bits.
std::uint16_t field12(double v) {
  // The cast drops the fraction toward zero before the mask, so 4097.8 becomes 4097 and then 001,
  // and -1.5 becomes -1 and then FFF.
  return static_cast<std::uint16_t>(static_cast<long long>(v) & 0xFFF);
}

// Some integer in [lo, hi] has these low 12 bits.
bool in_range12(std::uint16_t raw, double lo, double hi) {
  const long long a = static_cast<long long>(lo), b = static_cast<long long>(hi);
  // From a to b there are b - a + 1 integers; with 4096 or more of them every 12-bit pattern
  // occurs, so nothing can be ruled out.
  if (b - a >= 4095) return true;
  // The distance from a up to the next integer with these low bits. % may give a negative result,
  // hence the added 4096. For 4090 to 4100, raw 2 gives -4088, then 8, which is within 10; raw 10
  // gives 16 and fails.
  return ((raw - a) % 4096 + 4096) % 4096 <= b - a;
}

// For messages only. The range printed for a moving point is the configured one, without the slack
// of 1 on each side that yc_values accepts.
std::string yc_expected(const ModelPoint& p) {
  if (!p.moves) return fmt::format("{:03X} ({})", field12(p.value), p.value);
  return fmt::format("a value from {} to {}", p.lo, p.hi);
}

// The group's points by position; null where none is.
template <std::size_t N>
std::array<const ModelPoint*, N> by_position(const std::vector<ModelPoint>& points, int group) {
  // The braces set every slot to null, which callers read as "no point here". Orders outside 0 to
  // N-1 are skipped, and of two points with the same order the later one stays.
  std::array<const ModelPoint*, N> at{};
  for (const ModelPoint* p : in_group(points, group))
    if (p->order >= 0 && p->order < static_cast<int>(N)) at[static_cast<std::size_t>(p->order)] = p;
  return at;
}

void yc_values(Run& r, const TelemetryBody& b, const std::string& what) {
  // Without a station file only a group the station lacks is known: the unconfigured
  // telemetry case judges it.
  if (!r.setup.station) return;
  const auto at = by_position<kYcPerGroup>(r.setup.station->yc, b.group);
  for (std::size_t i = 0; i < kYcPerGroup; ++i) {
    const ModelPoint* p = at[i];
    const std::uint16_t raw = b.raw[i];
    // Three rules: an empty position must send 0, a still point exactly its field, and a moving
    // one anything in its range widened by 1 at both ends. With lo 10 and hi 20, 9 to 21 pass.
    const bool ok = !p         ? raw == 0
                    : p->moves ? in_range12(raw, p->lo - 1, p->hi + 1)
                               : raw == field12(p->value);
    if (!ok)
      r.fail(fmt::format("{}: group {} position {}: {:03X}, expected {}", what, b.group, i, raw,
                         p ? yc_expected(*p) : "0"));
  }
}

// The size, duplicate and expected-list checks need no station file, so they come before the early
// return; only configuration and status bits depend on it.
void changed_block(Run& r, const TelemetryBody& b, const std::string& what) {
  if (b.changed.size() > 98)
    r.fail(fmt::format("{}: {} changed teleindication groups, at most 98 fit", what,
                       b.changed.size()));
  std::set<int> seen;
  for (const YxGroupStatus& c : b.changed)
    if (!seen.insert(c.group).second)
      r.fail(fmt::format("{}: changed teleindication group {} stands twice in one reply", what,
                         c.group));
  // Set only while the check knows which groups must come. The vectors are compared element by
  // element, so order and repeats count too: [2 1] does not match [1 2].
  if (r.known.changed) {
    std::vector<int> listed;
    for (const YxGroupStatus& c : b.changed) listed.push_back(c.group);
    if (listed != *r.known.changed)
      r.fail(fmt::format("{}: changed groups [{}], expected [{}]", what, fmt::join(listed, " "),
                         fmt::join(*r.known.changed, " ")));
    // Emptied, not reset: a changed group is reported once, so the next telemetry reply must have
    // an empty changed block. This happens even after a mismatch, so one wrong reply is not held
    // against the following ones.
    r.known.changed->clear();
  }
  if (!r.setup.station) return;
  const auto groups = groups_of(r.setup.station->yx);
  for (const YxGroupStatus& c : b.changed) {
    // The binary search relies on groups_of returning the groups in ascending order.
    if (!std::binary_search(groups.begin(), groups.end(), c.group)) {
      r.fail(fmt::format("{}: changed teleindication group {} is not configured", what, c.group));
      continue;
    }
    // The changed block looks at all eight positions, gaps or not: 0 where no point is.
    YxExpect e{0xFF, 0};
    for (const ModelPoint* p : in_group(r.setup.station->yx, c.group)) {
      const auto bit = static_cast<std::uint8_t>(1u << p->order);
      const auto k = r.known.yx.find(p->appno);
      // A still point's state comes from the station file; a moving one's is known only once a
      // confirmed execute has put it in r.known.yx.
      const bool known = !p->moves || k != r.known.yx.end();
      // An unknown state leaves the mask, so the station may send 0 or 1 there.
      if (!known) e.fixed_mask = static_cast<std::uint8_t>(e.fixed_mask & ~bit);
      // k is dereferenced only for a moving point that was found; a still one may have no entry
      // and uses its configured value.
      if (known && (p->moves ? k->second : p->value != 0)) e.bits |= bit;
    }
    // Example: a still point set at position 0 and an unknown one at position 2 give mask FB and
    // bits 01. Status 05 passes, since bit 2 is ignored; 03 fails, since position 1 has no point
    // and must be 0.
    if ((c.status & e.fixed_mask) != e.bits)
      r.fail(
          fmt::format("{}: changed teleindication group {}: status {:02X}, expected {:02X} in "
                      "the bits {:02X}",
                      what, c.group, c.status, e.bits, e.fixed_mask));
  }
}

// Each group of the reply is judged, configured or not. The mask comes from yx_known and not, as
// in changed_block, from a full FF, so the two may judge different bits of one group.
void all_yx(Run& r, const AllYxBody& b, const std::string& what) {
  if (!r.setup.station) return;
  for (std::size_t g = 0; g < kYxGroups; ++g) {
    const YxExpect e = yx_known(r, static_cast<int>(g));
    if ((b.status[g] & e.fixed_mask) != e.bits)
      r.fail(fmt::format("{}: group {}: {:02X}, expected {:02X} in the bits {:02X}", what, g,
                         b.status[g], e.bits, e.fixed_mask));
  }
}

void energy(Run& r, const EnergyBody& b, const std::string& what) {
  if (!r.setup.station) return;
  const auto at = by_position<kDdPerGroup>(r.setup.station->dd, b.group);
  for (std::size_t i = 0; i < kDdPerGroup; ++i) {
    const ModelPoint* p = at[i];
    // Skipped before any comparison, because the station file cannot predict this value.
    if (p && p->from_device) continue;  // a field device's count
    const auto initial = p ? static_cast<std::uint32_t>(p->value) : 0u;
    // For a moving counter the unsigned difference got - initial is taken modulo 2^32, and less
    // than half the range counts as forward. From FFFFFFFE to 3 is 5 and passes; one below the
    // initial value gives FFFFFFFF and fails.
    const std::uint32_t got = b.counters[i];
    // A growing counter has moved forward from its initial value, wrapping like a counter.
    const bool ok = !p ? got == 0 : p->moves ? got - initial < 0x80000000u : got == initial;
    if (!ok)
      r.fail(fmt::format("{}: group {} position {}: {}, expected {}{}", what, b.group, i, got,
                         p && p->moves ? "at least " : "", initial));
  }
}

// The form of each entry is judged in any case, its point only with a station file, and the number
// of entries and the flag only while the count of waiting records is known.
void soe_entries(Run& r, const Decoded& d, const std::string& what) {
  const auto& events = std::get<SoeBody>(d.body).events;
  if (events.size() > 12) r.fail(fmt::format("{}: {} entries, at most 12", what, events.size()));
  for (const Problem& p : d.problems)
    if (p.kind == "reserved") r.fail(what + ": " + p.text);
  for (const SoeEvent& e : events) {
    if (!valid_time(e.time))
      r.fail(what + ": entry time " + format_datetime(e.time) + " is no date");
    if (e.position > 7 || e.state > 1) {
      r.fail(fmt::format("{}: entry of group {} position {} state {}", what, e.group, e.position,
                         e.state));
      // An impossible position or state is reported once; looking up a point for it would only add
      // a second message.
      continue;
    }
    if (!r.setup.station) continue;
    const ModelPoint* p = at_position(r.setup.station->yx, e.group, e.position);
    // Only a moving point can change state, so an entry for a still one is as wrong as one for no
    // point.
    if (!p || !p->moves)
      r.fail(fmt::format("{}: entry of group {} position {}: {}", what, e.group, e.position,
                         p ? "that point holds still" : "no such point"));
  }
  if (!r.known.soe_waiting) return;
  const int waiting = *r.known.soe_waiting;
  // A reply must be as full as it can be, and its flag tells what remains after it. With 13
  // waiting, the first reply carries 12 with flag 1, the next 1 with flag 0.
  const int carried = std::min(waiting, 12);
  const int left = waiting - carried;
  if (static_cast<int>(events.size()) != carried)
    r.fail(fmt::format("{}: {} entries, expected {} of the {} records waiting", what, events.size(),
                       carried, waiting));
  if (d.soe_flag != (left > 0 ? 1 : 0))
    r.fail(fmt::format("{}: SOE flag {} with {} records still waiting", what, *d.soe_flag, left));
  // Counts down by what really came, not by what was expected, so after a short reply the missing
  // records are still expected next time. An overfull reply stops at zero.
  r.known.soe_waiting = std::max(0, waiting - static_cast<int>(events.size()));
}

}  // namespace

// Needs a station file: r.setup.station is dereferenced unchecked, and all_yx returns early
// without one.
YxExpect yx_known(const Run& r, int group) {
  YxExpect e = yx_expect(*r.setup.station, group);
  const auto points = in_group(r.setup.station->yx, group);
  for (const ModelPoint* p : points) {
    const auto k = r.known.yx.find(p->appno);
    // Only moving points with a known state refine the result, and only those whose order is below
    // the group's number of points; the others keep what yx_expect gave.
    if (!p->moves || k == r.known.yx.end() || p->order >= static_cast<int>(points.size())) continue;
    const auto bit = static_cast<std::uint8_t>(1u << p->order);
    e.fixed_mask |= bit;
    // Both directions are written out, because a point known to be open must clear a bit that may
    // already be set.
    e.bits = static_cast<std::uint8_t>(k->second ? e.bits | bit : e.bits & ~bit);
  }
  return e;
}

void judge_content(Run& r, const Bytes& request, const Decoded& d, const std::string& what) {
  // This is the answer's code as well: usable has turned away answers whose code differs from the
  // request's before calling here.
  const std::uint8_t code = request[4];
  // SOE replies leave early because their flag describes what is left after the entries they
  // carry; the test below is for answers that take no records.
  if (code == kFcSoe) return soe_entries(r, d, what);
  if (r.known.soe_waiting && d.soe_flag != (*r.known.soe_waiting > 0 ? 1 : 0))
    r.fail(fmt::format("{}: SOE flag {}, while {} SOE records wait", what, *d.soe_flag,
                       *r.known.soe_waiting));
  if (const auto* t = std::get_if<TelemetryBody>(&d.body)) {
    // A wrong group is reported, but the values are then judged against the group the reply
    // carries, not the one asked for.
    if (t->group != request[6])
      r.fail(fmt::format("{}: carries group {}, asked {}", what, t->group, request[6]));
    yc_values(r, *t, what);
    changed_block(r, *t, what);
  } else if (const auto* e = std::get_if<EnergyBody>(&d.body)) {
    if (e->group != request[6])
      r.fail(fmt::format("{}: carries group {}, asked {}", what, e->group, request[6]));
    energy(r, *e, what);
  } else if (const auto* a = std::get_if<AllYxBody>(&d.body)) {
    all_yx(r, *a, what);
  } else if (const auto* c = std::get_if<TimeBody>(&d.body)) {
    if (!valid_time(c->time))
      r.fail(what + ": the station's time " + format_datetime(c->time) + " is no date");
  }
}

}  // namespace kzm::check
