// SPDX-License-Identifier: MIT
// The double serves the station the check writes (kzmaster check --make-station), read
// with the host's reader: its points, its telecontrol devices (which answer at once:
// success, failure, or never) and the teleindication points they switch. A switched
// point's change waits for the next telemetry reply, its SOE record for the SOE requests,
// 12 at most a reply. A new master starts on a clean line, with no selection.
#include "support/faulty_station.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <deque>
#include <map>
#include <thread>

#include <asio.hpp>
#include <fmt/format.h>

#include "check/make_station.h"
#include "codec/frame.h"
#include "station/station.h"

namespace kzm::test {
namespace {

using asio::ip::tcp;
using standin::Family;
using std::chrono::system_clock;

// Runs a TCP station on one io thread and bends the behaviour that the chosen Fault names. A read
// appends to held, read_frames cuts checked frames out of it, answer builds the data for the code,
// and reply puts the SOE flag in front and frames the result. Telecontrol passes through select
// and then finish, which share the selection and the awaiting record with the timer in tick. A
// successful execute on a linked device reaches switch_point, which fills changes and soe for
// later replies. The socket handlers and the timer share that one thread, so this state has no
// lock.
constexpr std::size_t kSoePerReply = 12;

std::uint8_t byte(std::size_t v) { return static_cast<std::uint8_t>(v & 0xFF); }

std::uint8_t reversed(std::uint8_t b) {
  std::uint8_t r = 0;
  // Bit i moves to bit 7 - i, so 0x06 (bits 1 and 2) becomes 0x60 (bits 6 and 5).
  for (int i = 0; i < 8; ++i) r = static_cast<std::uint8_t>(r | ((b >> i & 1) << (7 - i)));
  return r;
}

// The request length each checked code must have; 0: any.
std::size_t required_length(std::uint8_t code) {
  // The length counts two length bytes, code, address and data: 4 means no data, 10 leaves six
  // data bytes and 6 leaves a number and an action. The answer methods index the data without a
  // size check and rely on these values.
  switch (code) {
    case 0xA0:
      return 10;
    case 0xA2:
    case 0xA5:
    case 0xAC:
    case 0xAD:
      return 5;
    case 0xA3:
      return 4;
    case 0xAB:
      return 6;
    default:
      return 0;
  }
}

// Queued by switch_point and emptied by the next telemetry reply. That reply normally looks the
// status up afresh; before and bit are sent only under changed_stale and changed_one_bit.
struct Change {
  int group;
  std::uint8_t before;  // the group's status before the change
  std::uint8_t bit;     // the switched point's bit, set when it is
};

struct SoeRecord {
  system_clock::time_point at;
  int group;
  int position;
  bool state;
};

struct YxPoint {
  int group;
  int order;
  bool state;
};

}  // namespace

struct FaultyStation::State {
  Fault fault;
  zelhost::Station station;
  std::map<int, YxPoint> yx;  // by appno
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::thread thread;
  // Received bytes not yet consumed. A partial frame stays here between reads until the rest
  // arrives.
  Bytes held;
  std::optional<std::uint8_t> selected;  // the telecontrol in progress
  std::uint8_t selected_action = 0;
  using Clock = std::chrono::steady_clock;
  // Set by an accepted select only; an execute or cancel does not restart the life cycle.
  Clock::time_point selected_at;
  // An execute or cancel its device leaves unanswered: the timers end it.
  struct Awaiting {
    std::uint8_t code, addr;
    Clock::time_point at;
  };
  std::optional<Awaiting> awaiting;
  // Seconds, used when the station has no such attribute.
  double life_s = 60, resp_s = 10;
  asio::steady_timer ticker{io};
  // Lets the timer write a late confirmation outside a read; null while no master is connected.
  std::shared_ptr<tcp::socket> master;
  std::vector<Change> changes;
  std::deque<SoeRecord> soe;
  std::uint8_t rx[512];

  explicit State(Fault f) : fault(f) {
    station = *zelhost::parse_station(faulty_station_toml(), "double", zelhost::StationUse::master)
                   .station;
    for (const zelhost::Point& p : zelhost::points(station, Family::yx))
      yx[p.appno] = {p.group, p.order, p.value != 0};
    for (const zelhost::Attribute& a : station.task.attributes) {
      if (a.key == "YkLifeCycle") life_s = a.value;
      if (a.key == "YkRespTimeout") resp_s = a.value;
    }
  }

  static double since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
  }

  // The timers, looked at every 20 ms: YkLifeCycle from the select, YkRespTimeout from the
  // execute or cancel; the life cycle wins.
  void tick() {
    ticker.expires_after(std::chrono::milliseconds(20));
    ticker.async_wait([this](std::error_code ec) {
      if (ec) return;
      const bool life_over = fault != Fault::select_never_expires && since(selected_at) > life_s;
      const double resp = fault == Fault::resp_one_early ? resp_s - 1 : resp_s;
      // Without an awaiting record the select time is only a filler, since resp_over also requires
      // one. With a life of 60 s and a response time of 10 s, a select at 0 and an unanswered
      // execute at 55 end at 60, not 65.
      const auto from = fault == Fault::resp_from_select || !awaiting ? selected_at : awaiting->at;
      const bool resp_over = awaiting && since(from) > resp;
      if (selected && (life_over || resp_over)) {
        // A selection that merely runs out ends silently; an unanswered execute or cancel gets a
        // failure confirmation (0). It carries the selected number, so the resets must follow the
        // write.
        if (awaiting && master) {
          std::error_code wec;
          asio::write(
              *master,
              asio::buffer(reply(awaiting->code, awaiting->addr, {*selected, 0}, !soe.empty())),
              wec);
        }
        selected.reset();
        awaiting.reset();
      }
      tick();
    });
  }

  std::uint8_t soe_flag() const {
    // The flag is one byte, so the count stops at 255 instead of wrapping to 0 at 256.
    if (fault == Fault::soe_flag_count) return byte(std::min<std::size_t>(soe.size(), 255));
    return !soe.empty() && fault != Fault::soe_flag_never ? 1 : 0;
  }

  Bytes reply(std::uint8_t code, std::uint8_t addr, Bytes data, bool waited) {
    const bool yk = code == 0xAB || code == 0xAC || code == 0xAD;
    // Read after answer has taken its records from the queue, so a 0xA6 reply tells whether more
    // remain: with 13 waiting, 12 go out and the flag is 1; with 12 waiting it is 0. The stale
    // fault uses waited, the state before the answer, and sends 1 in both cases.
    std::uint8_t flag = soe_flag();
    if (code == 0xA6 && fault == Fault::soe_flag_stale) flag = waited;
    if (yk && fault == Fault::conf_flag_zero) flag = 0;
    data.insert(data.begin(), flag);
    const bool to_01 = fault == Fault::address || (fault == Fault::yk_address && yk);
    Bytes f = make_frame(code, to_01 ? 0x01 : addr, data);
    if (fault == Fault::checksum && code == 0xA3) ++f[f.size() - 2];
    return f;
  }

  const zelhost::Point* at(Family f, int group, int order) const {
    if (fault == Fault::last_group_dropped && group == 255) return nullptr;
    if (fault == Fault::group_by_index && f == Family::yc) group = nth_group(f, group);
    for (const zelhost::Point& p : zelhost::points(station, f))
      if (p.group == group && p.order == order) return &p;
    return nullptr;
  }

  int nth_group(Family f, int n) const {
    // Index into the distinct groups in ascending order: for points in groups 7, 3 and 3, n = 1
    // gives 7 and n = 2 gives -1. The sort is needed because std::unique removes only neighbouring
    // duplicates.
    std::vector<int> groups;
    for (const zelhost::Point& p : zelhost::points(station, f)) groups.push_back(p.group);
    std::ranges::sort(groups);
    groups.erase(std::unique(groups.begin(), groups.end()), groups.end());
    return n < static_cast<int>(groups.size()) ? groups[static_cast<std::size_t>(n)] : -1;
  }

  std::uint16_t yc_raw(std::uint8_t group, int order) const {
    const zelhost::Point* p = at(Family::yc, group, order);
    if (!p) return 0;
    // The plain cast cuts the fraction, so 2.7 gives 2 where yc_rounded gives 3.
    auto v = static_cast<long long>(fault == Fault::yc_rounded ? std::round(p->value) : p->value);
    if (fault == Fault::yc_clamped) v = std::clamp(v, -2048LL, 2047LL);
    // Keeps the low 12 bits in two's complement: -1 becomes 0xFFF, and 5000 (0x1388) wraps to
    // 0x388.
    return static_cast<std::uint16_t>(v & 0xFFF);
  }

  Bytes telemetry(std::uint8_t group) {
    Bytes d{group};
    for (int m = 0; m < 16; ++m) {
      // Two 12-bit values share three bytes: a = 0x123 and b = 0x456 give 23 41 56, the middle
      // byte holding b's high nibble above a's. The packing fault swaps those nibbles to 14.
      // Sixteen pairs make 48 bytes after the group byte.
      const std::uint16_t a = yc_raw(group, 2 * m), b = yc_raw(group, 2 * m + 1);
      const auto hi =
          fault == Fault::packing ? byte(a >> 8 << 4 | b >> 8) : byte(b >> 8 << 4 | a >> 8);
      d.insert(d.end(), {byte(a), hi, byte(b)});
    }
    std::vector<int> sent;
    for (const Change& c : changes) {
      // One entry per group is enough, as status_of already reflects every switch made so far.
      if (fault != Fault::changed_duplicates && std::ranges::count(sent, c.group) > 0) continue;
      sent.push_back(c.group);
      std::uint8_t status = fault == Fault::changed_stale ? c.before : status_of(c.group);
      if (fault == Fault::changed_one_bit) status = c.bit;
      d.insert(d.end(), {byte(static_cast<std::size_t>(c.group)), wire_status(status)});
    }
    // Each change is reported once; a later telemetry reply starts with an empty list.
    changes.clear();
    return d;
  }

  // All eight positions of the group, as the changed block carries them.
  std::uint8_t status_of(int group) const {
    std::uint8_t s = 0;
    for (const auto& [appno, p] : yx)
      if (p.group == group && p.state) s = static_cast<std::uint8_t>(s | 1u << p.order);
    return s;
  }

  std::uint8_t wire_status(std::uint8_t status) const {
    return fault == Fault::yx_bit_order ? reversed(status) : status;
  }

  // The all-teleindication reply walks a group over as many positions as it has points.
  Bytes all_yx() const {
    Bytes d(194, 0);
    // The comparison counts as 0 or 1, so under the fault the last byte, group 193, stays zero.
    for (std::size_t g = 0; g < d.size() - (fault == Fault::last_group_dropped); ++g) {
      int count = 0;
      for (const auto& [appno, p] : yx) count += p.group == static_cast<int>(g);
      // Three points give the mask 0x07, so a set point at position 5 of that group is left out
      // here, though the changed block would show it. The cap at 8 keeps the mask within one byte.
      const auto walked = static_cast<std::uint8_t>((1u << std::min(count, 8)) - 1);
      d[g] = wire_status(static_cast<std::uint8_t>(status_of(static_cast<int>(g)) & walked));
    }
    return d;
  }

  Bytes energy(std::uint8_t group) const {
    Bytes d{group};
    for (int i = 0; i < 16; ++i) {
      const zelhost::Point* p = at(Family::dd, group, i);
      auto v = p ? static_cast<std::uint32_t>(p->value) : 0u;
      if (fault == Fault::dd_signed_clamp) v = std::min(v, 0x7FFFFFFFu);
      if (fault == Fault::dd_byte_order)
        d.insert(d.end(), {byte(v >> 24), byte(v >> 16), byte(v >> 8), byte(v)});
      else
        d.insert(d.end(), {byte(v), byte(v >> 8), byte(v >> 16), byte(v >> 24)});
    }
    if (fault == Fault::length) d.pop_back();
    return d;
  }

  // Year, month, day, hour, minute, second, with the year less `base`.
  static Bytes calendar(system_clock::time_point at, int base) {
    const std::time_t t = system_clock::to_time_t(at);
    std::tm tm{};
    localtime_r(&t, &tm);
    // The base decides the year byte: 2024 gives 24 with base 2000 and 124 with base 1900. tm_mon
    // counts from 0, hence the added 1.
    return {byte(static_cast<std::size_t>(tm.tm_year + 1900 - base)),
            byte(static_cast<std::size_t>(tm.tm_mon + 1)),
            byte(static_cast<std::size_t>(tm.tm_mday)),
            byte(static_cast<std::size_t>(tm.tm_hour)),
            byte(static_cast<std::size_t>(tm.tm_min)),
            byte(static_cast<std::size_t>(tm.tm_sec))};
  }

  Bytes time_sync(const std::uint8_t* request) const {
    if (fault == Fault::time_sync_echo) return Bytes(request, request + 6);
    auto now = system_clock::now();
    if (fault == Fault::clock_hour) now += std::chrono::hours(1);
    return calendar(now, fault == Fault::clock_century ? 1900 : 2000);
  }

  Bytes soe_entries() {
    Bytes d;
    const std::size_t most = fault == Fault::soe_reply_11 ? 11 : kSoePerReply;
    for (std::size_t k = 0; k < most && !soe.empty(); ++k) {
      // Oldest first, and removed as it is sent, so a repeated request gets the following records.
      // An empty queue yields empty data, and the reply then carries only the flag.
      SoeRecord e = soe.front();
      soe.pop_front();
      if (fault == Fault::soe_time_late) e.at = system_clock::now();
      Bytes entry = calendar(e.at, fault == Fault::soe_year ? 1900 : 2000);
      // The part of the second that the calendar bytes lose, sent low byte first: 700 ms is 0x2BC
      // and goes out as BC 02.
      const auto ms = static_cast<std::size_t>(
          std::chrono::duration_cast<std::chrono::milliseconds>(e.at.time_since_epoch()).count() %
          1000);
      const bool swap = fault == Fault::soe_identity;
      entry.insert(
          entry.end(),
          {byte(ms), byte(ms >> 8), byte(static_cast<std::size_t>(swap ? e.position : e.group)),
           byte(static_cast<std::size_t>(swap ? e.group : e.position)), byte(e.state)});
      // Six calendar bytes, two of milliseconds, group, position and state make 11; zeros fill the
      // entry to 20, so 12 records take 240 bytes.
      entry.resize(20, 0);
      d.insert(d.end(), entry.begin(), entry.end());
    }
    return d;
  }

  // The telecontrol point of the number: the order is the number.
  const zelhost::Point* device(std::uint8_t number) const {
    const auto& table = zelhost::points(station, Family::yk);
    if (fault == Fault::yk_number_is_index) {
      std::vector<const zelhost::Point*> sorted;
      for (const zelhost::Point& p : table) sorted.push_back(&p);
      std::ranges::sort(sorted, {},
                        [](const zelhost::Point* p) { return std::pair(p->group, p->order); });
      return number < sorted.size() ? sorted[number] : nullptr;
    }
    for (const zelhost::Point& p : table)
      if (p.order == number) return &p;
    return nullptr;
  }

  Bytes select(std::uint8_t number, std::uint8_t action) {
    const bool ok = device(number) && (action == 0xCC || action == 0x33);
    // An accepted select replaces any earlier one, restarts the life cycle and drops an unanswered
    // execute or cancel. A refused one normally leaves the earlier selection and its timers
    // running.
    if (ok) {
      if (!selected || fault != Fault::reselect_keeps_action) selected_action = action;
      selected = number;
      selected_at = Clock::now();
      awaiting.reset();
    }
    if (!ok && fault == Fault::refusal_clears) selected.reset();
    const std::uint8_t echoed = ok && fault == Fault::select_echo ? 0 : action;
    return {number, echoed, byte(ok)};
  }

  void switch_point(int appno, bool state) {
    // at() throws for an unknown number, so a device's linked value must be the appno of a
    // teleindication point.
    YxPoint& p = yx.at(appno);
    // Switching to the state the point already has produces neither a change nor a record.
    if (p.state == state) return;
    // Must run before p.state is updated, or status_of would return the new status as the one
    // before the change.
    changes.push_back(
        {p.group, status_of(p.group), static_cast<std::uint8_t>(state ? 1u << p.order : 0u)});
    p.state = state;
    // Only the record is lost here; the point has switched and its change is queued.
    if (fault == Fault::soe_counter_8bit && soe.size() >= 255) return;
    if (fault == Fault::soe_place_from_appno)
      soe.push_back({system_clock::now(), appno / 8, appno % 8, state});
    else
      soe.push_back({system_clock::now(), p.group, p.order, state});
  }

  // Execute and cancel act on the device of the number they carry, with the select's
  // action, and are confirmed with the select's number.
  std::optional<Bytes> finish(std::uint8_t code, std::uint8_t addr, std::uint8_t number) {
    const zelhost::Point* d = device(number);
    if (!d && fault == Fault::refusal_clears) selected.reset();
    // Refused with the request's own number; an existing selection normally survives an unknown
    // device number.
    if (!selected || !d) return Bytes{number, 0};
    // Copied now because selected may be reset before the confirmation is built.
    const std::uint8_t n = fault == Fault::conf_number_of_request ? number : *selected;
    if (d->answer == zelhost::Answer::none) {
      // The selection stays in place and no value is returned, so nothing is sent until tick times
      // it out. A repeated execute or cancel restarts the response time.
      awaiting = Awaiting{code, addr, Clock::now()};
      return std::nullopt;
    }
    awaiting.reset();
    const bool keeps = (code == 0xAC && fault == Fault::cancel_keeps_selection) ||
                       (code == 0xAD && fault == Fault::execute_keeps_selection);
    if (!keeps) selected.reset();
    const bool ok = d->answer == zelhost::Answer::success;
    // Only a successful execute switches the linked point: action 0xCC sets it, 0x33 clears it. A
    // cancel never does.
    if (ok && code == 0xAD && d->linked) switch_point(*d->linked, selected_action == 0xCC);
    return Bytes{n, byte(ok)};
  }

  // No value means that no reply is sent; empty Bytes still produce a reply holding just the flag,
  // which is what an unlisted code gets.
  std::optional<Bytes> answer(std::uint8_t code, std::uint8_t addr, const std::uint8_t* data) {
    switch (code) {
      case 0xA0:
        return time_sync(data);
      case 0xA2:
        return telemetry(data[0]);
      case 0xA3:
        return all_yx();
      case 0xA5:
        return energy(data[0]);
      case 0xA6:
        return soe_entries();
      case 0xAB:
        return select(data[0], data[1]);
      case 0xAC:
      case 0xAD:
        return finish(code, addr, data[0]);
      default:
        return Bytes{};
    }
  }

  bool length_fits(std::uint8_t code, std::size_t length) const {
    // With length 4 the frame still has 8 bytes, so data[0] and data[1] stay inside it but are the
    // checksum bytes.
    if (fault == Fault::yk_length && (code == 0xAB || code == 0xAC)) return true;
    const std::size_t need = required_length(code);
    if (need == 0 && fault == Fault::fixed_empty_length) return length == 4;
    return need == 0 || need == length;
  }

  // The largest frame it takes, and whether a longer length is dropped before its bytes.
  std::size_t max_frame() const { return fault == Fault::short_buffer ? 512 : kMaxFrameSize; }
  bool drop_long(std::size_t length) const {
    // The 4 added bytes are the two sync bytes and the two checksum bytes, which the length does
    // not count.
    if (length + 4 <= max_frame()) return false;
    return fault != Fault::long_length_waits || held.size() >= kMaxFrameSize;
  }

  // Frames are taken from the front of what is held, one byte dropped after a bad one.
  void read_frames(tcp::socket& s) {
    for (;;) {
      const std::uint8_t sync[] = {kSync1, kSync2};
      auto at = std::search(held.begin(), held.end(), std::begin(sync), std::end(sync));
      // With no sync pair found, the last byte is kept, as it may be the first half of a pair
      // split between two reads.
      if (at == held.end() && !held.empty()) --at;
      held.erase(held.begin(), at);
      const auto length = length_field(held);
      if (!length) return;
      if (*length < kMinLength || drop_long(*length)) {
        // Dropping a single byte lets the search find a real frame that starts inside the bytes a
        // false sync pair claimed.
        held.erase(held.begin());
        continue;
      }
      if (held.size() < *length + 4) return;
      const std::size_t size = *length + 4;
      // The checksum arrives low byte first and covers the bytes from the length field to the end
      // of the data.
      const std::uint16_t sent = static_cast<std::uint16_t>(held[size - 2] | held[size - 1] << 8);
      if (checksum(std::span(held).subspan(2, *length)) != sent) {
        const std::size_t drop = fault == Fault::whole_frame_drop ? size : 1;
        held.erase(held.begin(), held.begin() + static_cast<std::ptrdiff_t>(drop));
        continue;
      }
      const Bytes frame(held.begin(), held.begin() + static_cast<std::ptrdiff_t>(size));
      held.erase(held.begin(), held.begin() + static_cast<std::ptrdiff_t>(size));
      // The frame is already consumed, so a wrong length for its code is passed over without a
      // reply.
      if (!length_fits(frame[4], *length)) continue;
      // Taken before answer, which may empty the queue.
      const bool waited = !soe.empty();
      const auto data = answer(frame[4], frame[5], frame.data() + 6);
      if (!data) continue;
      std::error_code ec;
      asio::write(s, asio::buffer(reply(frame[4], frame[5], *data, waited)), ec);
      if (fault == Fault::one_frame_a_read) return held.clear();
    }
  }

  void serve(std::shared_ptr<tcp::socket> s) {
    s->async_read_some(asio::buffer(rx), [this, s](std::error_code ec, std::size_t n) {
      // Any read error, the master closing included, ends this connection and makes room for the
      // next.
      if (ec) return accept();
      held.insert(held.end(), rx, rx + n);
      read_frames(*s);
      serve(s);
    });
  }

  // One master at a time: the next is taken when the last one leaves.
  void accept() {
    held.clear();
    master.reset();
    // Runs for the first master too, where there is nothing to reset yet.
    if (fault != Fault::reconnect_keeps_selection) {
      selected.reset();
      awaiting.reset();
    }
    acceptor.async_accept([this](std::error_code ec, tcp::socket socket) {
      if (ec) return;
      socket.set_option(tcp::no_delay(true));
      master = std::make_shared<tcp::socket>(std::move(socket));
      serve(master);
    });
  }
};

FaultyStation::FaultyStation(Fault fault) : state_(std::make_unique<State>(fault)) {
  const tcp::endpoint at(asio::ip::make_address("127.0.0.1"), 0);
  state_->acceptor.open(at.protocol());
  state_->acceptor.bind(at);
  state_->acceptor.listen();
  // Both start before the thread exists, so nothing touches the state concurrently during set-up
  // and run() has work from the beginning.
  state_->accept();
  state_->tick();
  state_->thread = std::thread([s = state_.get()] { s->io.run(); });
}

FaultyStation::~FaultyStation() {
  // The ticker re-arms itself without end, so run() would never return, nor join(), without the
  // stop.
  state_->io.stop();
  state_->thread.join();
}

std::string FaultyStation::address() const {
  return "127.0.0.1:" + std::to_string(state_->acceptor.local_endpoint().port());
}

std::string faulty_station_toml() { return check::make_station_text(); }

}  // namespace kzm::test
