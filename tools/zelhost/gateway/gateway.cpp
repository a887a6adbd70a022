// SPDX-License-Identifier: MIT
// Readings and write outcomes arrive on the sources' threads and are posted to the
// io_context thread, where everything that touches the platform happens. After stop()
// the sources' threads have ended, and handlers still waiting do nothing.
#include "gateway/gateway.h"

#include <algorithm>
#include <cmath>
#include <future>
#include <set>

#include <asio/post.hpp>
#include <fmt/format.h>

#include <zel/zelmdi.h>

#include "gateway/register_codec.h"
#include "gateway/wire_range.h"
#include "station/station_sources.h"

namespace zelhost {

namespace {

using standin::Family;

// Values compared with iOperation of a command. take_command() writes to a device for kExecute
// alone; kCancel is also the one operation let through while the source is away.
enum { kSelect = 1, kExecute = 2, kCancel = 3 };

// How often the event store's file is looked at: its loss is noticed within this.
constexpr std::chrono::seconds kStoreWatch(1);

// The block that holds just one point's registers or bit.
ReadBlock block_of(const PointSlot &slot) {
  const PointSource &m = *slot.map;
  // A single bit picked out of a register still costs one whole register, so both bit cases have
  // width 1; otherwise the value type decides the number of words.
  int width = m.type == ValueType::bit || m.bit >= 0 ? 1 : words_of(m.type);
  return {m.table, m.address, width};
}

// The end address is inclusive: address 100 with count 3 reads "100 to 102".
std::string range_text(const ReadBlock &b) {
  if (b.count == 1) return fmt::format("{} {}", table_name(b.table), b.address);
  return fmt::format("{} {} to {}", table_name(b.table), b.address, b.address + b.count - 1);
}

// Three forms of write: a register takes one of two values at one address; a pulsed coil has an
// address per direction and is set to 1 for both; a plain coil is set to 1 or 0. With address 10,
// open_address 11 and pulse_ms 500, an open pulses coil 11 for 500 ms. The id is left to the
// caller.
WriteOrder order_for(const PointSource &m, bool close) {
  WriteOrder o;
  o.table = m.table;
  if (m.table == ModbusTable::holding_registers) {
    o.address = m.address;
    o.value = close ? m.close_value : m.open_value;
  } else if (m.pulse_ms > 0) {
    o.address = close ? m.address : m.open_address;
    o.value = 1;
    o.pulse_ms = m.pulse_ms;
  } else {
    o.address = m.address;
    o.value = close ? 1 : 0;
  }
  return o;
}

std::string order_text(const WriteOrder &o) {
  if (o.table == ModbusTable::holding_registers)
    return fmt::format("holding register {} = {}", o.address, o.value);
  if (o.pulse_ms > 0) return fmt::format("coil {} pulsed for {} ms", o.address, o.pulse_ms);
  return fmt::format("coil {} {}", o.address, o.value ? "on" : "off");
}

// Only exceptions 01 to 03 (illegal function, address, value) say that the mapping does
// not fit the device; the others (a busy or failed device, a gateway that cannot reach
// its target) say that the device is not ready, and are treated as its absence.
bool refuses_mapping(const RequestResult &r) {
  return r.outcome == Outcome::refused && r.exception >= 1 && r.exception <= 3;
}

}  // namespace

bool needs_gateway(const Station &s) { return !s.sources.empty() || !s.event_store.empty(); }

// Builds the lookup tables and the source objects, but opens no store and starts no polling. The
// station is kept by reference and commands_ holds addresses of its points, so it must outlive the
// gateway and its points must stay where they are.
Gateway::Gateway(asio::io_context &io, standin::Host &host, Output &out, const Station &station,
                 std::vector<int> devices)
    : io_(io),
      host_(host),
      out_(out),
      station_(station),
      devices_(std::move(devices)),
      task_(station.task.handle) {
  for (const NumberPair &n : station.yx_numbers) yx_no_[n.appno] = n.no;
  std::map<int, int> yk_no;
  for (const NumberPair &n : station.yk_numbers) yk_no[n.appno] = n.no;
  // A point needs both a source and a number to get in. The contains() test matters, since
  // operator[] alone would insert number 0 for a point without one.
  for (const Point &p : points(station, Family::yk))
    if (p.source && yk_no.contains(p.appno)) commands_[yk_no[p.appno]] = &p;
  // The position in sources_ is a source's identity: the polling callbacks capture it and
  // PointSource::source indexes by it. The order must stay that of the station's sources.
  for (size_t i = 0; i < station.sources.size(); ++i) {
    Source src;
    src.plan = plan_polls(station, static_cast<int>(i));
    src.modbus = std::make_unique<ModbusSource>(station.sources[i], src.plan.blocks);
    // yx and clamped run parallel to plan.points and are indexed by the same slot number.
    src.yx.resize(src.plan.points.size());
    src.clamped.resize(src.plan.points.size());
    sources_.push_back(std::move(src));
  }
}

Gateway::~Gateway() { stop(); }

bool Gateway::start(std::string &error) {
  if (!open(error)) return false;
  // Probing comes before run_sources(), so the single reads here do not run beside the polling
  // threads. Each source stops at its first refusal, and only the first of those becomes the
  // error.
  std::vector<std::string> refused = probe(false);
  if (!refused.empty()) {
    error = refused.front();
    return false;
  }
  run_sources();
  return true;
}

bool Gateway::open(std::string &error) {
  std::unique_ptr<EventStore> store;
  if (!station_.event_store.empty()) {
    store = EventStore::open(beside_station(station_, station_.event_store), error);
    if (!store) return false;
  }
  // A null store is passed on when the station names none; the event log is made either way, as
  // record() and events() need it.
  events_ = std::make_unique<EventLog>(io_, host_, out_, devices_, std::move(store),
                                       station_.event_store_limit);
  if (!events_->restore(error)) return false;
  events_->watch_store(kStoreWatch);
  // Runs after restore(), which has to come before last_states() is used. The kept state only
  // seeds the comparison in set_slot() and is not shown to the host. A point moved from address 40
  // to 41 has another place, so its slot stays empty and its first reading yields no record.
  for (Source &src : sources_) {
    for (size_t i = 0; i < src.plan.points.size(); ++i) {
      const PointSlot &slot = src.plan.points[i];
      auto kept = events_->last_states().find(slot.appno);
      if (slot.family == Family::yx && kept != events_->last_states().end() &&
          kept->second.place == place_of(src, slot))
        src.yx[i] = kept->second.state;
    }
  }
  for (const Source &src : sources_) invalidate(src);
  warn_of_ranges();
  return true;
}

// The sources are read side by side; their refusals in the order of the sources.
std::vector<std::string> Gateway::probe(bool every) {
  std::vector<std::future<std::vector<std::string>>> probes;
  // Each task works on its own source and fills its own list, so the tasks share no result that
  // would need a lock. The caller is blocked until the slowest source is done.
  for (size_t i = 0; i < sources_.size(); ++i)
    probes.push_back(std::async(std::launch::async, [this, i, every] {
      std::vector<std::string> refused;
      probe(i, every, refused);
      return refused;
    }));
  std::vector<std::string> refused;
  for (auto &p : probes)
    for (std::string &line : p.get()) refused.push_back(std::move(line));
  return refused;
}

void Gateway::run_sources() {
  for (size_t i = 0; i < sources_.size(); ++i) {
    sources_[i].modbus->start(
        [this, i](Reading r) {
          // The reading is moved into the handler, and stopped_ is tested there rather than in the
          // callback, so that a stop between posting and running still counts.
          asio::post(io_, [this, i, r = std::move(r)] {
            if (!stopped_) apply(i, r);
          });
        },
        [this](uint64_t id, RequestResult result) {
          asio::post(io_, [this, id, result = std::move(result)] {
            if (!stopped_) written(id, result);
          });
        });
  }
}

void Gateway::own_commands(CommandRouter &router) {
  // Each device gets the same numbers: telecontrol 3 on two devices drives the same field point,
  // and devNo only tells whose command is to be answered.
  for (int devNo : devices_)
    for (const auto &[no, point] : commands_) router.own(devNo, no, *this);
}

void Gateway::take(int devNo, standin::Command &cmd, int64_t) {
  auto point = commands_.find(cmd.rec.iPointNo);
  // A number that is not mapped, or a command arriving after stop(), is left untouched: no state
  // and no acknowledgement is set.
  if (point != commands_.end() && !stopped_) take_command(devNo, cmd, *point->second);
}

bool Gateway::stop() {
  // The destructor calls this again after an explicit stop. A repeated call returns true whatever
  // the first one reported, so the first result is the one to check.
  if (stopped_) return true;
  stopped_ = true;
  // events_ is still null when open() was not called or failed before making it.
  if (events_) events_->stop();
  bool all = true;
  for (Source &src : sources_) {
    // A source that does not stop does not end the loop; the remaining ones are still asked to
    // stop.
    if (src.modbus->stop()) continue;
    all = false;
    out_.log(spdlog::level::err, -1,
             fmt::format("source {}: its thread did not stop within {} s",
                         src.modbus->config().name, kStopLimit.count()));
  }
  return all;
}

// A refused block is narrowed down to the points whose own registers are refused, so
// that the message names their entries; a device that refuses only the block as a whole
// (too long a request, say) is named at the block's first point.
void Gateway::probe(size_t index, bool every, std::vector<std::string> &refused) {
  Source &src = sources_[index];
  ModbusSource &m = *src.modbus;
  auto refusal = [&](const PointSlot &slot, const ReadBlock &range, const RequestResult &r) {
    const PointSource &map = *slot.map;
    refused.push_back(fmt::format("{}:{}:{}: {}.address: source \"{}\" ({}) refuses {}: {}",
                                  station_.file, map.line, map.column, map.field, m.config().name,
                                  m.describe(), range_text(range), r.why));
  };
  for (size_t b = 0; b < m.blocks().size(); ++b) {
    // The whole block is tried first, so a device that accepts its mapping costs one request per
    // block. Single points are read only after a refusal.
    RequestResult r = m.read_once(m.blocks()[b]);
    if (r.outcome == Outcome::answered) continue;
    if (!refuses_mapping(r)) {
      // Not there yet: serving, the thread keeps trying.
      if (every)
        refused.push_back(fmt::format("{}:{}:1: source[{}]: source \"{}\" ({}) does not answer: {}",
                                      station_.file, m.config().line, index + 1, m.config().name,
                                      m.describe(), r.why));
      // Gives up on the source without trying its remaining blocks; refusals already found in
      // earlier blocks stay in the list.
      return;
    }
    // Comparing the size afterwards tells whether any single point of this block was named, since
    // the list may already hold lines from earlier blocks.
    size_t before = refused.size();
    const PointSlot *first = nullptr;
    for (const PointSlot &slot : src.plan.points) {
      if (slot.block != static_cast<int>(b)) continue;
      if (!first) first = &slot;
      // A point whose own read fails for some other reason than a refused mapping is passed over,
      // not blamed.
      RequestResult own = m.read_once(block_of(slot));
      if (!refuses_mapping(own)) continue;
      refusal(slot, block_of(slot), own);
      if (!every) return;
    }
    // No point was refused alone, so the block's full range is reported. This relies on the plan
    // giving every block at least one point, or first would be null.
    if (refused.size() == before) refusal(*first, m.blocks()[b], r);
    if (!every) return;
  }
}

// Sets value 0 and not valid for all but telecontrol points. The last states in src.yx are kept on
// purpose: the first reading after an outage is compared with the state before it, so a change
// during the outage still yields its records.
void Gateway::invalidate(const Source &src) {
  std::vector<standin::Host::ValueUpdate> updates;
  for (const PointSlot &slot : src.plan.points)
    if (slot.family != Family::yk) updates.push_back({slot.family, slot.appno, 0, false});
  host_.set_values(task_, updates);
}

void Gateway::apply(size_t index, const Reading &r) {
  Source &src = sources_[index];
  const std::string &name = src.modbus->config().name;
  // Includes the time the reading waited in the io_context queue. The steady clock keeps
  // adjustments of the system time out of it, and failed readings count too.
  src.apply_max_ms = std::max(src.apply_max_ms, std::chrono::duration<double, std::milli>(
                                                    std::chrono::steady_clock::now() - r.read_at)
                                                    .count());
  if (r.result.outcome != Outcome::answered) {
    // online has three states, and an empty optional also differs from false. So a source that
    // fails on its very first reading is logged as well, while repeated failures stay silent.
    if (src.online != false) {
      std::string where =
          r.failed_block >= 0 && !r.result.connecting
              ? " reading " + range_text(src.modbus->blocks()[static_cast<size_t>(r.failed_block)])
              : "";
      out_.log(spdlog::level::warn, -1,
               fmt::format("source {} ({}) went away{}: {}", name, src.modbus->describe(), where,
                           r.result.why));
    }
    if (src.online != false) src.since_ms = r.stamp_ms;
    src.online = false;
    invalidate(src);
    return;
  }
  if (src.online == false)
    out_.log(spdlog::level::info, -1, fmt::format("source {} is back", name));
  // This tests for an empty optional, not for false: it holds only for the first answer of a
  // source that has not failed before. A return after a failure takes the branch above.
  if (!src.online)
    out_.log(spdlog::level::info, -1,
             fmt::format("source {} ({}) answers", name, src.modbus->describe()));
  if (src.online != true) src.since_ms = r.stamp_ms;
  src.online = true;
  std::vector<standin::Host::ValueUpdate> updates;
  std::vector<YxChange> changes;
  std::vector<StoredState> states;
  for (size_t i = 0; i < src.plan.points.size(); ++i) set_slot(src, i, r, updates, changes, states);
  host_.set_values(task_, updates);
  // states may be filled while changes is empty, as at a point's first reading; it is passed on
  // all the same so that a later start has something to compare with. A reading that alters
  // nothing does not reach the event log.
  if (!changes.empty() || !states.empty()) events_->record(changes, states);
}

// The text is compared with what an earlier run stored, so altering its format makes every kept
// state count as read elsewhere. For address 40, bit 3 and invert it ends in "40 bit 3 inverted".
// Inversion belongs to it because the stored state is the one after inverting.
std::string Gateway::place_of(const Source &src, const PointSlot &slot) const {
  const PointSource &m = *slot.map;
  return fmt::format("{} {} {}{}{}", src.modbus->config().name, table_name(m.table), m.address,
                     m.bit >= 0 ? fmt::format(" bit {}", m.bit) : "", m.invert ? " inverted" : "");
}

void Gateway::set_slot(Source &src, size_t i, const Reading &r,
                       std::vector<standin::Host::ValueUpdate> &updates,
                       std::vector<YxChange> &changes, std::vector<StoredState> &states) {
  const PointSlot &slot = src.plan.points[i];
  const PointSource &m = *slot.map;
  // offset is the slot's position within its block's words; a bit table also has one word per bit
  // here, tested against zero below.
  const uint16_t *w = r.blocks[static_cast<size_t>(slot.block)].data() + slot.offset;
  switch (slot.family) {
    case Family::yc: {
      // A raw 250 with scale 0.1 and offset -5 gives 20. NaN, infinity and magnitudes near the end
      // of the 32-bit float range are sent as 0 and not valid; they skip fit(), so the slot's
      // limit flag stays as it was.
      double v = register_value(w, m.type, m.word_order) * m.scale + m.offset;
      bool valid = std::isfinite(v) && std::fabs(v) <= 3.4e38;
      updates.push_back({Family::yc, slot.appno, valid ? fit(src, i, v) : 0.0, valid});
      break;
    }
    case Family::dd:
      // A counter is passed on without scale or offset; two 16-bit registers fit a double exactly.
      updates.push_back(
          {Family::dd, slot.appno, static_cast<double>(register_pair(w, m.word_order)), true});
      break;
    case Family::yx: {
      // Comparing with invert flips the state when it is set: a raw 1 with invert becomes false.
      // With bit below 0 any non-zero word counts as on.
      bool state = (m.bit >= 0 ? register_bit(w[0], m.bit) : w[0] != 0) != m.invert;
      updates.push_back({Family::yx, slot.appno, state ? 1.0 : 0.0, true});
      std::optional<bool> &last = src.yx[i];
      auto no = yx_no_.find(slot.appno);
      // A record needs an earlier state to differ from and a yx number to go under. The state kept
      // for the store needs neither, so it is also written for a first reading or an unnumbered
      // point.
      if (last && *last != state && no != yx_no_.end())
        changes.push_back({no->second, state, r.stamp_ms});
      if (!last || *last != state) states.push_back({slot.appno, place_of(src, slot), state});
      last = state;
      break;
    }
    case Family::yk:
      break;
  }
}

void Gateway::take_command(int devNo, standin::Command &cmd, const Point &point) {
  host_.set_state(&cmd, ZEL_CMD_STATE_SENT);
  bool close = cmd.rec.iCtrlValue != 0;
  std::string what = fmt::format("telecontrol {} {}", cmd.rec.iPointNo, close ? "close" : "open");
  const PointSource &map = *point.source;
  const Source &src = sources_[static_cast<size_t>(map.source)];
  // A device known to be away could not carry out the command: the master hears so now,
  // not after its time-out, and a select is not confirmed for an execute bound to fail.
  if (src.online == false && cmd.rec.iOperation != kCancel) {
    host_.set_state(&cmd, ZEL_CMD_STATE_ANSWERED);
    host_.set_ack(&cmd, cmd.requester, 1);
    out_.log(spdlog::level::warn, -1,
             fmt::format("{} {}: refused, source {} is away", what,
                         cmd.rec.iOperation == kExecute ? "execute" : "select",
                         src.modbus->config().name));
    return;
  }
  // Everything but an execute ends here, unknown operations included. An acknowledgement of 0
  // means success, 1 failure.
  if (cmd.rec.iOperation != kExecute) {
    host_.set_state(&cmd, ZEL_CMD_STATE_ANSWERED);
    host_.set_ack(&cmd, cmd.requester, 0);
    out_.log(spdlog::level::info, -1,
             fmt::format("{} {}: acknowledged, nothing written", what,
                         cmd.rec.iOperation == kCancel ? "cancel" : "select"));
    return;
  }
  WriteOrder order = order_for(map, close);
  order.id = ++write_ids_;
  what = fmt::format("{} execute on source {}: {}", what, src.modbus->config().name,
                     order_text(order));
  // The command's id is kept instead of its address, because the command may be replaced before
  // the outcome arrives; written() looks it up again.
  writes_[order.id] = {devNo, cmd.id, what};
  src.modbus->write(order);
}

void Gateway::written(uint64_t id, const RequestResult &result) {
  auto it = writes_.find(id);
  if (it == writes_.end()) return;
  // Copied before the erase, which would leave a reference into the map dangling.
  PendingWrite w = it->second;
  writes_.erase(it);
  standin::Command *cmd = nullptr;
  for (standin::Command *c : host_.commands(w.devNo))
    if (c->id == w.command) cmd = c;
  std::string outcome = result.outcome == Outcome::answered ? "written" : result.why;
  if (!cmd) {
    out_.log(spdlog::level::warn, -1,
             fmt::format("{}: {}, but the command was replaced meanwhile", w.what, outcome));
    return;
  }
  // Unanswered, the write may have been carried out: the driver's time-out ends it. Not
  // sent at all, it certainly was not.
  if (result.outcome == Outcome::no_answer && !result.connecting) {
    out_.log(spdlog::level::warn, -1, fmt::format("{}: {}; left unanswered", w.what, outcome));
    return;
  }
  bool ok = result.outcome == Outcome::answered;
  host_.set_state(cmd, ZEL_CMD_STATE_ANSWERED);
  host_.set_ack(cmd, cmd->requester, ok ? 0 : 1);
  out_.log(ok ? spdlog::level::info : spdlog::level::warn, -1,
           fmt::format("{}: {}", w.what,
                       ok                  ? "written"
                       : result.connecting ? "refused, the device is away: " + result.why
                                           : "refused, " + result.why));
}

const char *Gateway::state_name(const Source &src) {
  return !src.online ? "not yet read" : *src.online ? "answering" : "away";
}

std::vector<Gateway::SourceView> Gateway::source_views() {
  std::vector<SourceView> out;
  for (Source &src : sources_)
    out.push_back({src.modbus->config().name, src.modbus->describe(), state_name(src), src.since_ms,
                   src.modbus->stats()});
  return out;
}

std::vector<std::string> Gateway::status_lines() {
  std::vector<std::string> lines;
  for (Source &src : sources_) {
    PollStats st = src.modbus->stats();
    std::string period = "no period yet";
    // Without a completed period the division below would be by zero.
    if (st.periods) {
      double n = static_cast<double>(st.periods), mean = st.sum_ms / n;
      // The spread comes from running sums, as the root of the mean square less the squared mean.
      // Periods of 990 and 1010 ms give mean 1000, mean square 1000100 and sd 10. Rounding can
      // push the difference just below zero, hence the max() before the root.
      double sd = std::sqrt(std::max(0.0, st.sum_squares / n - mean * mean));
      period = fmt::format(
          "period min/mean/max {:.1f}/{:.1f}/{:.1f} ms, sd {:.2f} ms, applied within {:.1f} ms",
          st.min_ms, mean, st.max_ms, sd, src.apply_max_ms);
    }
    const char *state = state_name(src);
    size_t clamped_now =
        static_cast<size_t>(std::count(src.clamped.begin(), src.clamped.end(), true));
    lines.push_back(fmt::format(
        "source {}: {}, polls {} ({} failed), {}; at a wire limit {} point(s) now, {} value(s) "
        "in all",
        src.modbus->config().name, state, st.polls, st.failed, period, clamped_now,
        src.clamped_readings));
  }
  if (std::string store = events_ ? events_->status_line() : ""; !store.empty())
    lines.push_back(store);
  return lines;
}

// One warning per entry of the station file, however many points its run has.
void Gateway::warn_of_ranges() {
  std::set<std::pair<int, int>> said;
  for (const Source &src : sources_) {
    for (const PointSlot &slot : src.plan.points) {
      const PointSource &m = *slot.map;
      // The insert must stay behind the family test, so that only telemetry entries are marked as
      // said.
      if (slot.family != Family::yc || !said.insert({m.line, m.column}).second) continue;
      std::string where = fmt::format("{}:{}:{}: {}", station_.file, m.line, m.column, m.field);
      WireRange wire = wire_range(m.wire_unsigned);
      std::optional<ValueSpan> span = mapped_span(m);
      if (span && (fit_to_wire(span->lo, wire).clamped || fit_to_wire(span->hi, wire).clamped))
        out_.log(spdlog::level::warn, -1,
                 fmt::format("{}: {} with scale {} and offset {} reaches {} to {}, beyond the "
                             "wire's {} to {}: a value beyond is sent at the nearest limit",
                             where, type_name(m.type), m.scale, m.offset, span->lo, span->hi,
                             wire.lo, wire.hi));
      // A 32-bit float holds integers exactly up to 2^24 = 16777216; 16777217 would come out as
      // 16777216. One-word types stay below that, and float32 is already in the host's format.
      if (words_of(m.type) == 2 && m.type != ValueType::float32 && m.scale == 1.0)
        out_.log(spdlog::level::warn, -1,
                 fmt::format("{}: {} with scale 1: the host holds telemetry as 32-bit floats, "
                             "exact for integers up to {:.0f} only",
                             where, type_name(m.type), kFloatExactUpTo));
    }
  }
}

double Gateway::fit(Source &src, size_t i, double v) {
  const PointSlot &slot = src.plan.points[i];
  const PointSource &m = *slot.map;
  WireRange wire = wire_range(m.wire_unsigned);
  Fitted f = fit_to_wire(v, wire);
  // Counts every value sent at a limit, while the log below speaks only on a change: three
  // readings in a row beyond the limit add 3 here but give one warning.
  if (f.clamped) ++src.clamped_readings;
  if (f.clamped != src.clamped[i]) {
    std::string where = fmt::format("{}:{}:{}: {}: yc {} of source {}", station_.file, m.line,
                                    m.column, m.field, slot.appno, src.modbus->config().name);
    if (f.clamped)
      out_.log(spdlog::level::warn, -1,
               fmt::format("{}: {} is beyond the wire's {} to {}: sent as {} while it is", where, v,
                           wire.lo, wire.hi, f.value));
    else
      out_.log(spdlog::level::info, -1, fmt::format("{}: {} fits the wire again", where, v));
    src.clamped[i] = f.clamped;
  }
  return f.value;
}

}  // namespace zelhost
