// SPDX-License-Identifier: MIT
// The stand-in host platform: a small, real, in-memory host behind the zel_* C
// functions of libzelsys and libzelmdi, and the C++ API through which tests and the
// reference host build and drive its state.
//
// The C functions have no context argument, so they act on the current Host: the one
// most recently constructed and not yet destroyed. Create one Host per test (or per
// process in a host program) before creating driver instances, and destroy it after
// freeing them.
//
// Threads: a Host is set up on one thread (tasks, attributes, points, number maps,
// devices, channels and the first value of every point) before drivers run on several.
// From then on:
// - the values of configured points may be set from any thread while drivers read them
//   (each field is an atomic of its own; a reader may see one field new, another old);
// - a device's change and SOE queues are locked per device, so any thread may push;
// - a device's commands are put and served from one thread at a time, the thread of the
//   channels on that device; the Command pointers of the C++ API are for that thread;
// - a channel (its bytes, open state and sent frames) belongs to the thread that runs its
//   driver;
// - log lines and monitor records are kept under a lock, or not at all
//   (keep_records(false)); the sinks run on the thread of the driver that wrote them.
// Adding tasks, points, devices, channels or readers, or a value for a new application
// number, is for the set-up alone.
#ifndef STANDIN_HOST_H
#define STANDIN_HOST_H

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include <zel/zel_protocol.h>
#include <zel/zel_types.h>

// The C++ API is exported from the stand-in libraries, which are otherwise built with
// hidden visibility.
#define STANDIN_API __attribute__((visibility("default")))
// Thread-local state of the stand-in libraries that the zel_* functions reach on every
// call, at a fixed offset of the thread rather than through the dynamic TLS look-up:
// the libraries are loaded with the program or with its driver, never unloaded, and
// their few bytes fit the space the loader keeps for such libraries.
#define STANDIN_TLS __attribute__((tls_model("initial-exec")))

namespace standin {

enum class Family { yc = 0, yx = 1, yk = 2, dd = 3 };
enum class Level { debug, info, warn, error };
enum class Direction { rx, tx };
enum class Queue { change, soe };
// The zone of the station's clock.
enum class ClockZone { utc, local };

STANDIN_API const char *to_string(Family f);
// The stand-in's host time stamp: milliseconds since 1970-01-01 UTC, int64 LE in the
// eight stamp bytes of a zel_soe_t; the date and time of one in the zone given.
STANDIN_API int64_t datetime_to_stamp_ms(const zel_datetime_t &dt, ClockZone zone = ClockZone::utc);
STANDIN_API zel_datetime_t stamp_ms_to_datetime(int64_t ms, ClockZone zone = ClockZone::utc);
STANDIN_API const char *to_string(Level l);

// GBK <-> UTF-8 (iconv). Undecodable bytes come out as U+FFFD / '?'.
STANDIN_API std::string gbk_to_utf8(const std::string &gbk);
STANDIN_API std::string utf8_to_gbk(const std::string &utf8);

struct LogLine {
  Level level;
  std::string raw;   // as the driver formatted it (GBK)
  std::string text;  // decoded to UTF-8
  // The format the driver gave (GBK), the same for every line of one kind; the text
  // itself for the stand-in's own lines.
  std::string format{};
};

struct MonitorRecord {
  int chanNo;
  Direction dir;
  std::string raw_desc;  // GBK
  std::string desc;      // UTF-8
  std::vector<uint8_t> frame;
};

// A configured point as the host's point configuration holds it. Values are full ints:
// the driver narrows them itself.
struct PointConfig {
  int appno;
  int group;  // integer attribute 1
  int order;  // integer attribute 2
};

// A command on a device's queue. The handle given to drivers is the address of `rec`,
// the first member, so its first byte is the command type.
struct Command {
  zel_cmd_t rec;
  void *requester;
  int state;                         // ZEL_CMD_STATE_*
  std::map<void *, zel_ack_t> acks;  // per requester
  uint64_t id;                       // order of arrival on the host, for tests and logs
};

// A field written and read by several threads without ordering: an atomic with relaxed
// loads and stores, copied and compared as its plain value.
template <typename T>
class Relaxed {
 public:
  Relaxed(T v = T{}) : v_(v) {}  // NOLINT: converts like the plain value
  Relaxed(const Relaxed &other) : v_(other.load()) {}
  Relaxed &operator=(const Relaxed &other) {
    store(other.load());
    return *this;
  }
  Relaxed &operator=(T v) {
    store(v);
    return *this;
  }
  operator T() const { return load(); }  // NOLINT
  T load() const { return v_.load(std::memory_order_relaxed); }
  void store(T v) { v_.store(v, std::memory_order_relaxed); }

 private:
  std::atomic<T> v_;
};

// A point's value and the flag that says whether it is valid (or readable), in one word
// written and read at once: a reader on another thread sees both from the same write,
// never the value of one with the flag of another.
template <typename T>
class ValuePair {
  static_assert(sizeof(T) <= 4 && std::is_trivially_copyable_v<T>);

 public:
  ValuePair(T v = T{}, uint8_t flag = 0) : word_(pack(v, flag)) {}  // NOLINT
  struct Read {
    T value;
    uint8_t flag;
  };
  Read read() const { return unpack(word_.load()); }
  T value() const { return read().value; }
  uint8_t flag() const { return read().flag; }
  void set(T v, uint8_t flag) { word_ = pack(v, flag); }
  // A new value under the flag it has; for a value that only one thread writes.
  void set_value(T v) { set(v, flag()); }
  // The packed word, for a reader that takes value and flag in separate calls.
  uint64_t word() const { return word_.load(); }
  static Read unpack(uint64_t w) {
    uint32_t bits = static_cast<uint32_t>(w);
    Read r{};
    std::memcpy(&r.value, &bits, sizeof(T));
    r.flag = static_cast<uint8_t>(w >> 32);
    return r;
  }

 private:
  static uint64_t pack(T v, uint8_t flag) {
    uint32_t bits = 0;
    std::memcpy(&bits, &v, sizeof(T));
    return (static_cast<uint64_t>(flag) << 32) | bits;
  }
  Relaxed<uint64_t> word_;
};

// A task's values of one family by application number. The values lie side by side in
// the order they were first stored (a station stores a group's points together), so a
// reply reading a group's values, or a plant moving them, touches a few cache lines
// rather than one tree node each. A value keeps its address until it is erased; the place
// of an erased value is given to the next new one.
template <typename Value>
class ValueStore {
 public:
  // The value, and whether it is new (then `v` is stored, else the value is left as is).
  std::pair<Value *, bool> try_emplace(int appno, const Value &v) {
    auto [it, fresh] = by_appno_.try_emplace(appno, nullptr);
    if (!fresh) return {it->second, false};
    if (free_.empty()) {
      it->second = &values_.emplace_back(v);
    } else {
      it->second = free_.back();
      free_.pop_back();
      *it->second = v;
    }
    return {it->second, true};
  }
  void erase(int appno) {
    auto it = by_appno_.find(appno);
    if (it == by_appno_.end()) return;
    free_.push_back(it->second);
    by_appno_.erase(it);
  }
  Value *find(int appno) {
    auto it = by_appno_.find(appno);
    return it == by_appno_.end() ? nullptr : it->second;
  }
  const Value *find(int appno) const { return const_cast<ValueStore *>(this)->find(appno); }
  bool contains(int appno) const { return by_appno_.contains(appno); }

 private:
  std::deque<Value> values_;  // a deque's elements stay where they are as it grows
  std::map<int, Value *> by_appno_;
  std::vector<Value *> free_;
};

// Values by number in constant time and without hashing, for the look-ups that the
// zel_* functions make on every pass: a table over the span of the numbers, which grows
// while it stays within a few times their count; a number far outside it goes to a hash
// map instead. Changed during the set-up only; found from any thread.
template <typename T>
class NumberIndex {
 public:
  explicit NumberIndex(T none = T{}) : none_(none) {}
  T find(int64_t key) const {
    auto at = static_cast<uint64_t>(key - low_);
    if (at < slots_.size()) return slots_[static_cast<size_t>(at)];
    return spilled_.empty() ? none_ : find_spilled(key);
  }
  void set(int64_t key, T value) {
    if (value == none_) return erase(key);
    auto at = static_cast<uint64_t>(key - low_);
    if (at < slots_.size()) {
      if (slots_[static_cast<size_t>(at)] == none_) ++count_;
      slots_[static_cast<size_t>(at)] = value;
      return;
    }
    if (auto it = spilled_.find(key); it != spilled_.end()) {
      it->second = value;
      return;
    }
    ++count_;
    if (!grow_to(key)) {
      spilled_[key] = value;
      return;
    }
    slots_[static_cast<size_t>(key - low_)] = value;
  }
  void erase(int64_t key) {
    auto at = static_cast<uint64_t>(key - low_);
    if (at < slots_.size()) {
      if (slots_[static_cast<size_t>(at)] != none_) --count_;
      slots_[static_cast<size_t>(at)] = none_;
    } else {
      count_ -= spilled_.erase(key);
    }
  }

 private:
  static constexpr uint64_t kMinSpan = 256;
  // Out of line, so that the table's path needs no stack frame.
  [[gnu::noinline]] T find_spilled(int64_t key) const {
    auto it = spilled_.find(key);
    return it == spilled_.end() ? none_ : it->second;
  }
  // Makes the table span `key` as well, with room to grow further on that side, unless
  // the span would be too wide for the count; spilled numbers it now spans move in.
  bool grow_to(int64_t key) {
    const int64_t high = slots_.empty() ? key : std::max(low_ + span() - 1, key);
    const int64_t low = slots_.empty() ? key : std::min(low_, key);
    const uint64_t need = static_cast<uint64_t>(high - low) + 1;
    const uint64_t most = std::max(kMinSpan, 4 * count_);
    if (need > most) return false;
    const uint64_t size = std::max(need, std::min(most, 2 * static_cast<uint64_t>(span())));
    const int64_t from = key < low_ ? high - static_cast<int64_t>(size) + 1 : low;
    std::vector<T> grown(static_cast<size_t>(size), none_);
    for (size_t i = 0; i < slots_.size(); ++i)
      grown[static_cast<size_t>(low_ - from) + i] = slots_[i];
    slots_.swap(grown);
    low_ = from;
    for (auto it = spilled_.begin(); it != spilled_.end();) {
      auto at = static_cast<uint64_t>(it->first - low_);
      if (at < slots_.size()) {
        slots_[static_cast<size_t>(at)] = it->second;
        it = spilled_.erase(it);
      } else {
        ++it;
      }
    }
    return true;
  }
  int64_t span() const { return static_cast<int64_t>(slots_.size()); }

  T none_;
  int64_t low_ = 0;  // the number of slots_[0]
  std::vector<T> slots_;
  std::unordered_map<int64_t, T> spilled_;
  uint64_t count_ = 0;  // numbers with a value
};

struct Task {
  zel_task_rec_t rec{};
  std::vector<zel_attr_t> attrs;        // in index order
  std::vector<PointConfig> points[4];   // per Family
  using YcValue = ValuePair<float>;     // flag: the init flag, 1 when valid
  using DdValue = ValuePair<uint32_t>;  // flag: the init flag
  using YxValue = ValuePair<uint8_t>;   // value: the state, flag: 1 when readable
  ValueStore<YcValue> yc;
  ValueStore<DdValue> dd;
  ValueStore<YxValue> yx;
  std::map<int, int> yx_no_to_appno;
  std::map<int, int> yk_appno_to_no;
  // Constant-time look-ups behind the zel_* functions, kept in step with the stores and maps
  // by the Host's setters (so values and number maps change through the Host): the
  // value handle of each application number per Family, resolved when its value is
  // first stored, and the two number maps (unmapped numbers give -1).
  NumberIndex<void *> handles[4];
  NumberIndex<int> yx_no_index{-1};
  NumberIndex<int> yk_no_index{-1};
};

// A named reader's place in one queue of its device (Host::add_reader).
template <typename Record>
struct ReaderState {
  int reader;
  int64_t next = 0;       // sequence number of the next record offered
  int64_t confirmed = 0;  // every record below it reached the reader's line in full
  // Records below the queue's window, read from the host's backlog, by sequence number and
  // in order: every record the backlog has from behind_from to behind_to (it may have
  // dropped some). What one entry point was given stays until the reader's next one.
  std::deque<std::pair<int64_t, Record>> behind;
  int64_t behind_from = 0, behind_to = 0;
  uint64_t scope = 0;  // the entry point (ReaderScope) that read last
};

// Bounded queue, the window on a device's records: at most the queue capacity, the
// newest. A driver reads it through its cursor, the sequence number of the next record to
// read; a cursor behind the oldest kept record resumes at the oldest, and the host logs
// the loss. A named reader reads through its own position instead (Host::add_reader).
// The zel_* functions and the Host's calls take `lock`.
template <typename Record>
struct SeqQueue {
  mutable std::mutex lock;
  std::deque<Record> records;
  int64_t first_seq = 0;  // sequence number of records.front()
  int64_t next_seq() const { return first_seq + static_cast<int64_t>(records.size()); }
  std::vector<ReaderState<Record>> readers;  // named readers, in the order added
  // Bumped, under `lock`, whenever a named reader's place may have moved: a host that
  // looks at its reader's place after every pass reads it again only when this changed.
  std::atomic<uint64_t> moves{0};
  int64_t backed_end = 0;  // records below it are kept in the host's backlog as well
  uint64_t dropped = 0;    // records dropped before every named reader had them in full
  bool dropping = false;   // the last record dropped was such a one: logged once a run
};

struct Device {
  zel_dev_rec_t rec{};
  SeqQueue<zel_yx_chg_t> changes;
  SeqQueue<zel_soe_t> soe;
  // list: handles stay valid while others come and go. Commands come and go through the
  // Host (push_command, remove_command), which keeps its look-up of handles in step.
  std::list<Command> commands;
  // Commands put on the queue so far, by any requester: a host that hands commands on
  // compares it with the count it saw last instead of walking the queue after each pass.
  uint64_t commands_put = 0;
  std::vector<zel_cmd_t>
      put_history;  // the latest queue_capacity() records given to zel_cmd_put, in order
};

struct Channel {
  zel_chan_rec_t rec{};
  bool open = true;
  std::deque<uint8_t> rx;  // bytes waiting to be read by zel_protocol_getbuf
  // Frames given to zel_protocol_putbuf, while keep_sent (the default) holds. A host that
  // hands them on through on_send switches it off, and counts them with frames_sent.
  std::vector<std::vector<uint8_t>> sent;
  bool keep_sent = true;
  uint64_t frames_sent = 0;
  // Optional: replaces the default read from `rx` (for transports and misbehaving-host
  // tests). Gets the destination and the room offered; returns the count to report.
  std::function<int(uint8_t *dst, int room)> read_hook;
  // Optional: called with every frame sent, after it is counted (and kept).
  std::function<void(const uint8_t *frame, int len)> on_send;
  uint64_t getbuf_calls = 0;
  // Message monitor records of this channel: checksum-correct frames received, frames sent.
  uint64_t monitor_rx = 0;
  uint64_t monitor_tx = 0;
};

class Host;
// The current Host, or null: the one process-wide piece of state of the stand-in platform,
// as a real platform has its own. Read inline by the zel_* functions of both libraries.
extern STANDIN_API Host *current_host;

class STANDIN_API Host {
 public:
  Host();
  ~Host();
  Host(const Host &) = delete;
  Host &operator=(const Host &) = delete;

  // The current Host, or null. The zel_* functions act on it.
  static Host *current() { return current_host; }
  // Look-ups on the current Host, for the C functions; null without a Host.
  static Task *current_task(zel_task_t handle) {
    return current_host ? current_host->task_by_handle(handle) : nullptr;
  }
  static Device *current_device(int devNo) {
    return current_host ? current_host->device(devNo) : nullptr;
  }

  // --- configuration ------------------------------------------------------------------
  // Records are owned by the Host and keep their addresses for its lifetime.
  zel_task_rec_t *add_task(const std::string &name, zel_task_t handle);
  zel_dev_rec_t *add_device(int devNo);
  zel_chan_rec_t *add_channel(int chanNo);

  void add_attr(zel_task_t task, const std::string &key, int32_t value);
  void add_point(zel_task_t task, Family f, int appno, int group, int order);
  void map_yx_no(zel_task_t task, int yxNo, int appno);  // unmapped yx numbers give -1
  void map_yk_no(zel_task_t task, int appno, int ykNo);  // unmapped appnos give -1

  // --- values -------------------------------------------------------------------------
  void set_yc(zel_task_t task, int appno, float v, uint8_t initflag = 1);
  void set_dd(zel_task_t task, int appno, uint32_t v, uint8_t initflag = 1);
  void set_yx(zel_task_t task, int appno, bool state, bool readable = true);
  void remove_value(zel_task_t task, Family f, int appno);  // the point then has no handle
  // A device reading's values, applied in one go: one task look-up, each point's value
  // and flag in one write (yc: the float; dd: the count; yx: 0 or 1, valid = readable).
  struct ValueUpdate {
    Family family;
    int appno;
    double value;
    bool valid;
  };
  void set_values(zel_task_t task, const std::vector<ValueUpdate> &updates);

  // --- queues -------------------------------------------------------------------------
  void set_queue_capacity(size_t n);  // per queue; default 4096; applies to later pushes
  // Both return the record's sequence number in its queue.
  int64_t push_change(int devNo, int yxNo);
  int64_t push_soe(int devNo, int yxNo, bool state, const zel_datetime_t &when);
  // Optional: called whenever a reader takes a record from a device's change or SOE
  // queue, with the reader's cursor after it (the sequence number of its next record).
  std::function<void(int devNo, Queue queue, int64_t cursor)> on_taken;
  // Records dropped from the device's queue before every named reader had them in full:
  // pushed beyond the capacity and kept in no backlog. The first drop of a run is logged,
  // with the capacity.
  uint64_t dropped(int devNo, Queue q);

  // --- named readers ------------------------------------------------------------------
  // A host may name the reader behind the queue calls: a channel, by a number of the
  // host's. While a ReaderScope lives on a thread, the zel_* queue calls on that thread
  // read the device's queues from the reader's own position, which the host keeps and
  // the driver's cursor does not touch: a reset of the driver (its cursor back to 0), a
  // new master or a reload offer nothing again that the reader had in full, and several
  // readers of one device each get every record. The cursor then only mirrors the
  // position (its low 31 bits). Without a scope, or for a reader not added on the
  // device, the cursor is the sequence number, as above.
  //
  // Records taken are offered again until confirmed: the host confirms what it wrote in
  // full to the reader's line, and rewinds to the confirmed position what it could not.
  struct Position {
    int64_t next;       // the next record offered
    int64_t confirmed;  // every record below it confirmed
    int64_t end;        // the queue's next sequence number: records wait up to it
  };
  // The reader starts at the oldest record the queues keep; for the set-up.
  void add_reader(int reader, int devNo);
  std::vector<int> readers(int devNo);
  Position position(int reader, int devNo, Queue q);
  // Next and confirmed both at `seq`; before the reader's driver runs.
  void set_position(int reader, int devNo, Queue q, int64_t seq);
  // Every record below `through` reached the reader in full (never moves back).
  void confirm(int reader, int devNo, Queue q, int64_t through);
  // The records taken and not confirmed are offered again, in both queues.
  void rewind(int reader, int devNo);
  // Optional: told every confirmation that moved a reader on, with its new position.
  std::function<void(int reader, int devNo, Queue q, int64_t confirmed)> on_confirmed;

  // --- backlog ------------------------------------------------------------------------
  // A host may keep more records than the queues do (a store on disk), so that a queue is
  // a window on them: the records a named reader needs from before the window are read
  // from the backlog, in chunks, on the reader's thread and without the queue's lock.
  struct BacklogRecord {
    int64_t seq;
    int yx_no;
    bool state;        // SOE only
    int64_t stamp_ms;  // SOE only: as datetime_to_stamp_ms
  };
  // Appends to `out` the queue's records from sequence number `from` on, at most `max`, in
  // order; none when it has none (dropped ones are skipped).
  std::function<void(int devNo, Queue q, int64_t from, size_t max, std::vector<BacklogRecord> &out)>
      backlog;
  // Records of the queue below `end` are kept in the backlog: dropping them from the
  // window loses nothing.
  void set_backed(int devNo, Queue q, int64_t end);
  // The window's records below `seq` go (the backlog dropped them too).
  void drop_before(int devNo, Queue q, int64_t seq);
  // An empty queue's next record gets sequence number `seq`; for a restore.
  void start_queue(int devNo, Queue q, int64_t seq);

  // --- commands -----------------------------------------------------------------------
  std::vector<Command *> commands(int devNo);  // queue order
  const std::vector<zel_cmd_t> &put_history(int devNo);
  // Put a command as another requester would (type and all taken from `rec`).
  Command *push_command(int devNo, const zel_cmd_t &rec, void *requester, int state);
  void set_state(Command *cmd, int state);
  // Answer the requester's command: state 3 and an acknowledgement with this first word.
  // Returns false if the requester has no command on the device.
  bool acknowledge(int devNo, void *requester, int32_t result);
  void set_ack(Command *cmd, void *requester, int32_t result);
  void remove_command(Command *cmd);

  // --- channel I/O --------------------------------------------------------------------
  Channel &channel(int chanNo);
  void set_open(int chanNo, bool open);
  void feed(int chanNo, const std::vector<uint8_t> &bytes);
  std::vector<std::vector<uint8_t>> take_sent(int chanNo);

  // --- monitor and log ----------------------------------------------------------------
  std::vector<MonitorRecord> take_monitor();
  std::vector<LogLine> take_logs();
  // Optional sinks, called as records arrive (they are still stored, unless
  // keep_records(false)). With drivers on several threads they are called from each.
  std::function<void(const LogLine &)> on_log;
  std::function<void(const MonitorRecord &)> on_monitor;
  // Whether records are stored for take_logs and take_monitor (default true). A host that
  // only reads them through the sinks switches this off before its drivers run.
  void keep_records(bool keep) { keep_records_ = keep; }
  // Log lines below this level are dropped before they are formatted (default: debug,
  // all are kept). Set before the drivers run.
  void set_log_level(Level lowest) { log_level_ = lowest; }
  Level log_level() const { return log_level_; }
  // Whether monitor records carry the descriptions (default true); without them a record
  // has the channel, the direction and the frame only, and costs no text conversion.
  void monitor_descriptions(bool on) { monitor_descriptions_ = on; }

  // --- clocks -------------------------------------------------------------------------
  // Unset clocks follow the real time. The station's date and time, and the dates of
  // SOE stamps, are in UTC or in the process's local time zone (TZ), as set; UTC by
  // default. Stamps themselves are milliseconds since 1970-01-01 UTC either way.
  void set_sec(int sec);
  void set_datetime(const zel_datetime_t &dt);
  void use_real_clocks();
  void set_clock_zone(ClockZone zone) { zone_ = zone; }
  ClockZone clock_zone() const { return zone_; }
  zel_datetime_t datetime_of(int64_t stamp_ms) const {
    return stamp_ms_to_datetime(stamp_ms, zone_);
  }
  int64_t stamp_of(const zel_datetime_t &dt) const { return datetime_to_stamp_ms(dt, zone_); }

  // --- lookups used by the C functions --------------------------------------------------
  // By number, in constant time (NumberIndex); a channel by its record's number, and
  // only when the record is that channel's.
  Task *task_by_handle(zel_task_t handle) { return task_by_handle_.find(handle); }
  Task *task_by_record(void *rec);
  Device *device(int devNo) { return device_by_no_.find(devNo); }
  Channel *channel_by_record(const void *rec) {
    if (!rec) return nullptr;
    Channel *ch = channel_by_no_.find(static_cast<const zel_chan_rec_t *>(rec)->chanNo);
    return ch && &ch->rec == rec ? ch : nullptr;
  }
  // The command behind a handle given to drivers (the address of its record), or null.
  Command *command_by_handle(const void *handle);
  // The handle of the command after `handle` on the device's queue, or null.
  void *next_command(int devNo, const void *handle);
  // `format`: the driver's format string, when the line came from one.
  void log(Level level, std::string raw, const char *format = nullptr);
  void monitor(void *chanRec, Direction dir, const char *desc, const uint8_t *frame, int len);
  int sec();
  zel_datetime_t datetime();

  size_t queue_capacity() const { return queue_capacity_; }
  uint64_t next_command_id() { return ++command_ids_; }
  // Whether the device has a command on its queue; for the device's own thread.
  bool has_commands(int devNo);

 private:
  Host *previous_;
  std::list<Task> tasks_;
  std::map<int, std::unique_ptr<Device>> devices_;
  std::map<int, std::unique_ptr<Channel>> channels_;
  std::mutex records_lock_;  // logs_ and monitor_, written by every driver's thread
  std::vector<LogLine> logs_;
  std::vector<MonitorRecord> monitor_;
  bool keep_records_ = true;
  Level log_level_ = Level::debug;
  bool monitor_descriptions_ = true;
  std::optional<int> sec_;
  std::optional<zel_datetime_t> datetime_;
  ClockZone zone_ = ClockZone::utc;
  size_t queue_capacity_ = 4096;
  std::atomic<uint64_t> command_ids_ = 0;

  // Constant-time look-ups behind the zel_* functions, kept in step with the containers
  // above, so that a process with thousands of channels pays the same per call as one.
  struct CommandSlot {
    Device *device;
    std::list<Command>::iterator it;
  };
  void erase_command(CommandSlot slot);
  // The handles of every device's commands are in one index, which the threads of
  // different devices change: it is taken under this lock.
  std::mutex commands_lock_;
  NumberIndex<Task *> task_by_handle_;  // the first task of each handle
  std::unordered_map<const void *, Task *> task_by_record_;
  NumberIndex<Device *> device_by_no_;
  NumberIndex<Channel *> channel_by_no_;
  std::unordered_map<const void *, CommandSlot> command_by_handle_;
};

// Names the reader of the queue calls made on this thread while it lives (see
// Host::add_reader); the host holds one around each entry point of a channel's driver.
class STANDIN_API ReaderScope {
 public:
  explicit ReaderScope(int reader);
  ~ReaderScope();
  ReaderScope(const ReaderScope &) = delete;
  ReaderScope &operator=(const ReaderScope &) = delete;
  // The reader named on this thread, or -1, and its entry point's number.
  static int current();
  static uint64_t scope();

 private:
  int saved_reader_;
  uint64_t saved_scope_;
};

}  // namespace standin

#endif  // STANDIN_HOST_H
