// SPDX-License-Identifier: MIT
#include "serve/channel.h"

#include <fmt/format.h>

#include "common/prefetch.h"

namespace zelhost {

namespace {

// Passes run for one wake-up at the most; what is left waits for the next tick. Each
// pass that does something takes at least one byte or one frame, so a 2 KiB read never
// needs this many.
constexpr int kMaxPassesPerWake = 4096;

// Marks the channel as the calling thread's active one, and as the reader of its queues,
// while an entry point runs.
class Entered {
 public:
  Entered(int chanNo, Counters &counters) : saved_(active_channel()), reader_(chanNo) {
    active_channel() = {chanNo, &counters};
  }
  ~Entered() { active_channel() = saved_; }
  Entered(const Entered &) = delete;
  Entered &operator=(const Entered &) = delete;

 private:
  ActiveChannel saved_;
  standin::ReaderScope reader_;
};

}  // namespace

ActiveChannel &active_channel() {
  thread_local ActiveChannel active;
  return active;
}

Channel::Channel(asio::io_context &io, standin::Host &host, Output &out,
                 const ChannelConfig &config, DriverLibrary &driver, zel_task_rec_t *task,
                 SilenceTimes silence, TelecontrolTimes telecontrol)
    : io_(io),
      host_(host),
      out_(out),
      config_(config),
      driver_(driver),
      task_(task),
      telecontrol_(telecontrol),
      silence_(silence.wait_ms, silence.interval_ms),
      fault_(io, [this](const uint8_t *frame, size_t n) { deliver(frame, n, std::nullopt); }) {}

Channel::~Channel() { stop(); }

bool Channel::create(std::string &error) {
  dev_rec_ = host_.add_device(config_.device);
  chan_rec_ = host_.add_channel(config_.number);
  chan_ = &host_.channel(config_.number);
  chan_->open = false;
  chan_->keep_sent = false;  // the link has every frame already
  host_.add_reader(config_.number, config_.device);
  chan_->on_send = [this](const uint8_t *frame, int len) { frame_out(frame, len); };
  chan_->read_hook = [this](uint8_t *dst, int room) { return read(dst, room); };
  device_rec_ = host_.device(config_.device);
  commands_seen_ = device_rec_->commands_put;
  {
    Entered entered(config_.number, counters_);
    handle_ = driver_.create(task_, dev_rec_, chan_rec_);
  }
  if (!handle_) {
    error = fmt::format("channel {}: the driver {} refused to create an instance", config_.number,
                        driver_.path());
    return false;
  }
  out_.log(spdlog::level::info, config_.number,
           fmt::format("driver {} version {} on device {}", driver_.path(), handle_->szVersion,
                       config_.device));
  return true;
}

bool Channel::start(std::string &error, bool serving) {
  if (!serving && config_.transport.kind == TransportKind::tcp_client) return true;
  LinkEvents ev;
  ev.opened = [this](const std::string &peer) { opened(peer); };
  ev.closed = [this](const std::string &why) { closed(why); };
  ev.received = [this](const uint8_t *data, size_t n) { received(data, n); };
  ev.note = [this](spdlog::level::level_enum l, const std::string &text) {
    out_.log(l, config_.number, text);
  };
  ev.listening = [this, serving](const std::string &address) {
    if (!serving) return;
    out_.announce("listening on " + address);
    out_.life(spdlog::level::info, config_.number, "listening on " + address);
  };
  ev.written = [this] { written(); };
  link_ = make_link_ ? make_link_(std::move(ev)) : make_link(io_, config_.transport, std::move(ev));
  if (!link_->start(error)) {
    error = fmt::format("channel {}: {}", config_.number, error);
    return false;
  }
  return true;
}

void Channel::stop() {
  if (stopped_) return;
  stopped_ = true;
  fault_.forget();
  if (link_) link_->stop();
  if (!chan_) return;
  set_link(false);
  if (handle_) {
    {
      Entered entered(config_.number, counters_);
      driver_.free(handle_);
    }
    handle_ = nullptr;
    out_.log(spdlog::level::info, config_.number, "driver instance freed");
  }
  chan_->on_send = nullptr;
  chan_->read_hook = nullptr;
}

// A line taken down drops a TCP master at once; a serial port stays open, and the bytes
// stop both ways.
void Channel::set_fault(const FaultSettings &settings) {
  bool was_down = fault_.down();
  fault_.set(settings);
  if (!settings.down || was_down || !link_up_ || !link_->drops_on_silence()) return;
  set_link(false);
  chan_->rx.clear();
  fault_.forget();
  out_.log(spdlog::level::warn, config_.number,
           fmt::format("line taken down: connection {} dropped", peer_));
  link_->drop("line down");
  line_ended();
  reset(ZEL_RESET_CLOSE);
}

void Channel::reload() {
  if (handle_) reset(ZEL_RESET_RELOAD);
}

void Channel::set_link(bool up) {
  bool changed = link_up_ != up;
  link_up_ = up;
  chan_->open = up;
  if (changed && schedule_changed) schedule_changed();
}

void Channel::opened(const std::string &peer) {
  if (fault_.down() && link_->drops_on_silence()) {
    fault_.refused();
    out_.log(spdlog::level::warn, config_.number,
             fmt::format("line down: connection {} dropped", peer));
    link_->drop("line down");
    return;
  }
  // A master that follows another starts on a clean line: no half frame, due reply or
  // selection of the one before reaches it.
  if (served_ && link_->new_master_each_open()) reset(ZEL_RESET_RELOAD);
  served_ = true;
  line_ended();
  peer_ = peer;
  chan_->rx.clear();
  set_link(true);
  silence_.restart(now_ms());
  out_.log(spdlog::level::info, config_.number, "link open: " + peer);
  drain();
}

void Channel::closed(const std::string &why) {
  set_link(false);
  fault_.forget();
  awaiting_reply_ = false;
  chan_->rx.clear();
  line_ended();
  out_.log(spdlog::level::info, config_.number, fmt::format("link closed ({}): {}", peer_, why));
  reset(ZEL_RESET_CLOSE);
}

void Channel::received(const uint8_t *data, size_t n) {
  prefetch_object(this);
  prefetch_object(chan_);
  prefetch_object(device_rec_);
  prefetch_object(handle_);
  out_.line(config_.number, false, data, n);
  if (fault_.down()) return;
  if (!awaiting_reply_) {
    awaiting_reply_ = true;
    request_at_ = std::chrono::steady_clock::now();
  }
  if (fault_.active()) {
    std::vector<uint8_t> bytes(data, data + n);
    fault_.pass_in(bytes);
    chan_->rx.insert(chan_->rx.end(), bytes.begin(), bytes.end());
  } else {
    chan_->rx.insert(chan_->rx.end(), data, data + n);
  }
  drain();
}

int Channel::drain() {
  int busy = 0;
  while (busy < kMaxPassesPerWake && pass()) ++busy;
  unsettled_ = busy == kMaxPassesPerWake;
  route_new_commands();
  if (schedule_changed) schedule_changed();
  return busy;
}

// Only a pass of a driver puts a command: when the device has new ones, they go to their
// owners, and the driver may supervise a telecontrol from then on.
void Channel::route_new_commands() {
  if (device_rec_->commands_put == commands_seen_) return;
  commands_seen_ = device_rec_->commands_put;
  int64_t now = now_ms();
  telecontrol_until_ms_ =
      std::max(telecontrol_until_ms_, now + telecontrol_.window_ms(config_.tick_ms));
  if (router_) router_->route(config_.device, now);
}

int64_t TelecontrolTimes::window_ms(int64_t tick_ms) const {
  auto limit = [](int32_t s) { return static_cast<int64_t>(static_cast<uint32_t>(s)); };
  return (std::max(limit(life_s), limit(response_s)) + 1) * 1000 + tick_ms;
}

// The driver's read, as the platform's own, with the room it offered noted.
int Channel::read(uint8_t *dst, int room) {
  room_ = room;
  std::deque<uint8_t> &rx = chan_->rx;
  size_t n = std::min(rx.size(), static_cast<size_t>(room));
  std::copy_n(rx.begin(), n, dst);
  rx.erase(rx.begin(), rx.begin() + static_cast<std::ptrdiff_t>(n));
  return static_cast<int>(n);
}

// The platform's channel record says what a pass did: the bytes it read, the frames it
// sent and which frames were good (its monitor count).
bool Channel::pass() {
  if (!handle_) return false;
  standin::Channel &ch = *chan_;
  size_t held = ch.rx.size();
  uint64_t good = ch.monitor_rx;
  uint64_t frames = ch.frames_sent;
  room_ = -1;
  {
    Entered entered(config_.number, counters_);
    driver_.loop(handle_);
  }
  bool sent = ch.frames_sent != frames;
  settle();
  bool took = ch.monitor_rx != good;
  if (took) silence_.restart(now_ms());
  if (sent) reply_owed_ = false;
  if (took && !sent) reply_owed_ = true;
  if (!ch.open) return false;  // a closed channel's pass does nothing
  bool was_quiet = quiet_;
  int last_room = last_room_;
  quiet_ = !sent && !took && ch.rx.size() == held && room_ >= 0;
  last_room_ = room_;
  full_room_ = std::max(full_room_, room_);
  return !(quiet_ && (room_ == full_room_ || (was_quiet && room_ == last_room)));
}

void Channel::reset(int reason) {
  Entered entered(config_.number, counters_);
  driver_.reset(handle_, reason);
  // A reload forgets the telecontrol and the reply due.
  if (reason != ZEL_RESET_RELOAD) return;
  telecontrol_until_ms_ = 0;
  reply_owed_ = false;
}

int64_t Channel::next_due_ms(int64_t now) const {
  if (!link_up_ || !handle_) return kNever;
  int64_t due = silence_.next_ms();
  bool waiting = reply_owed_ || unsettled_ || !chan_->rx.empty() || now < telecontrol_until_ms_;
  if (waiting) due = std::min(due, now + 1);
  return align_up(due, config_.tick_ms);
}

// A request left unanswered by the pass that took it is tried once more on a tick: a
// request the driver refused gets no reply ever.
void Channel::tick() {
  if (link_up_ && silence_.due(now_ms())) {
    reset(ZEL_RESET_TIMEOUT);
    if (link_->drops_on_silence()) {
      if (stats_) ++stats_->silence_drops;
      set_link(false);
      out_.log(spdlog::level::warn, config_.number,
               fmt::format("no good frame for {} s: connection {} dropped",
                           silence_.wait_ms() / 1000, peer_));
      link_->drop("silence");
      line_ended();
    }
  }
  bool owed = reply_owed_;
  if (drain() == 0 && owed) reply_owed_ = false;
}

// A frame goes to the line with the reader's place after the records it took. A frame a
// fault on the line holds back or spoils has left the station as far as its records go:
// they are confirmed with the pass, as a real line that loses them would have them.
void Channel::frame_out(const uint8_t *frame, int len) {
  if (len <= 0) return;
  size_t n = static_cast<size_t>(len);
  if (stats_) {
    stats_->sent(frame, n);
    if (awaiting_reply_) {
      awaiting_reply_ = false;
      stats_->answered_after(std::chrono::duration_cast<std::chrono::microseconds>(
                                 std::chrono::steady_clock::now() - request_at_)
                                 .count());
    }
  }
  if (fault_.active())
    fault_.pass_out(frame, n);
  else
    deliver(frame, n, taken());
}

void Channel::deliver(const uint8_t *frame, size_t n, std::optional<Taken> t) {
  if (link_ && link_->send(frame, n))
    unwritten_.push_back(t);
  else if (t)
    unqueued_ = true;
  out_.line(config_.number, true, frame, n);
}

Channel::Moves Channel::moves() const {
  return {device_rec_->changes.moves.load(std::memory_order_acquire),
          device_rec_->soe.moves.load(std::memory_order_acquire)};
}

// Asked after every pass and with every frame: most passes read no record, and the
// host's place then is what it was.
Channel::Taken Channel::taken() {
  Moves m = moves();
  if (m != taken_moves_) {
    taken_ = {host_.position(config_.number, config_.device, standin::Queue::change).next,
              host_.position(config_.number, config_.device, standin::Queue::soe).next};
    taken_moves_ = m;
  }
  return taken_;
}

// The same place confirmed again, with nothing moved since, changes nothing.
void Channel::confirm(const Taken &t) {
  if (t == confirmed_ && moves() == confirmed_moves_) return;
  host_.confirm(config_.number, config_.device, standin::Queue::change, t.change);
  host_.confirm(config_.number, config_.device, standin::Queue::soe, t.soe);
  confirmed_ = t;
  confirmed_moves_ = moves();
}

// Frames are written in the order given, so the oldest waiting one is done.
void Channel::written() {
  if (unwritten_.empty()) return;
  std::optional<Taken> t = unwritten_.front();
  unwritten_.pop_front();
  if (t) confirm(*t);
}

// After a pass: records it took that no frame carried (the driver consumed them without
// an entry) go with the last frame still on its way, or are confirmed now; records of a
// frame that found no connection are offered again.
void Channel::settle() {
  if (unqueued_) {
    unqueued_ = false;
    return line_ended();
  }
  Taken now = taken();
  if (unwritten_.empty()) {
    if (now != settled_) confirm(now);
    settled_ = now;
    return;
  }
  settled_ = {-1, -1};
  std::optional<Taken> &last = unwritten_.back();
  if (!last) return confirm(now);
  last->change = std::max(last->change, now.change);
  last->soe = std::max(last->soe, now.soe);
}

// Whatever was on its way to the line is lost with it: offered again.
void Channel::line_ended() {
  unwritten_.clear();
  settled_ = {-1, -1};
  host_.rewind(config_.number, config_.device);
}

int64_t Channel::now_ms() const {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

ChannelState Channel::state() const {
  ChannelState s;
  s.link_up = link_up_;
  s.peer = peer_;
  s.comm_ok = handle_ && handle_->iCommOk;
  s.idle_s = handle_ ? host_.sec() - handle_->iLastActiveSec : 0;
  s.frames_in = chan_ ? chan_->monitor_rx : 0;
  s.frames_out = chan_ ? chan_->monitor_tx : 0;
  s.counters = counters_;
  if (!chan_) return s;
  auto waiting = [this](standin::Queue q) {
    standin::Host::Position p = host_.position(config_.number, config_.device, q);
    return p.end - p.confirmed;
  };
  s.changes_waiting = waiting(standin::Queue::change);
  s.soe_waiting = waiting(standin::Queue::soe);
  s.dropped = host_.dropped(config_.device, standin::Queue::change) +
              host_.dropped(config_.device, standin::Queue::soe);
  return s;
}

std::string Channel::status_line() {
  ChannelState s = state();
  // Before the first frame the driver's last activity is its creation: no frame to count from.
  const std::string activity =
      s.frames_in == 0 ? "no frame yet" : fmt::format("last activity {} s ago", s.idle_s);
  return fmt::format(
      "status: link {}{}, comm {}, {}, frames in {} out {}, errors {}, warnings {}, records "
      "waiting {} change {} SOE{}",
      s.link_up ? "up " : "down", s.link_up ? s.peer : "", s.comm_ok ? "ok" : "none", activity,
      s.frames_in, s.frames_out, s.counters.errors, s.counters.warnings, s.changes_waiting,
      s.soe_waiting, s.dropped ? fmt::format(", {} dropped from the queues", s.dropped) : "");
}

}  // namespace zelhost
