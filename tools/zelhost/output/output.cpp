// SPDX-License-Identifier: MIT
#include "output/output.h"

#include <algorithm>
#include <atomic>
#include <ctime>

#include <fmt/format.h>
#include <spdlog/details/null_mutex.h>
#include <spdlog/sinks/base_sink.h>

namespace zelhost {

namespace {

using standin::Direction;

std::string chan_text(int chanNo) { return chanNo < 0 ? "chan=-" : fmt::format("chan={}", chanNo); }

std::string hex_text(const std::vector<uint8_t> &frame) {
  std::string out;
  out.reserve(frame.size() * 3);
  for (uint8_t b : frame)
    fmt::format_to(std::back_inserter(out), "{}{:02X}", out.empty() ? "" : " ", b);
  return out;
}

spdlog::level::level_enum level_of(standin::Level l) {
  switch (l) {
    case standin::Level::debug:
      return spdlog::level::debug;
    case standin::Level::info:
      return spdlog::level::info;
    case standin::Level::warn:
      return spdlog::level::warn;
    case standin::Level::error:
      return spdlog::level::err;
  }
  return spdlog::level::info;
}

const char *raw_level(spdlog::level::level_enum l) {
  switch (l) {
    case spdlog::level::debug:
      return standin::to_string(standin::Level::debug);
    case spdlog::level::warn:
      return standin::to_string(standin::Level::warn);
    case spdlog::level::err:
      return standin::to_string(standin::Level::error);
    default:
      return standin::to_string(standin::Level::info);
  }
}

// Formatted log lines into one output.
class OutputSink final : public spdlog::sinks::base_sink<spdlog::details::null_mutex> {
 public:
  explicit OutputSink(OutputFile &file) : file_(file) {}

 protected:
  void sink_it_(const spdlog::details::log_msg &msg) override {
    spdlog::memory_buf_t buf;
    formatter_->format(msg, buf);
    file_.write(std::string_view(buf.data(), buf.size()));
  }
  void flush_() override {}

 private:
  OutputFile &file_;
};

std::unique_ptr<OutputFile> file_of(const char *option, const std::string &path) {
  return std::make_unique<OutputFile>(OutputPath{option, path});
}

}  // namespace

std::string local_time_text(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  auto ms = duration_cast<milliseconds>(t.time_since_epoch()).count();
  std::time_t sec = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  localtime_r(&sec, &tm);
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}.{:03}", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, ms % 1000);
}

std::string monitor_line(std::chrono::system_clock::time_point t, int chanNo, Direction dir,
                         const std::vector<uint8_t> &frame, const std::string &desc) {
  return fmt::format("{} {} {} {} | {}", local_time_text(t), chan_text(chanNo),
                     dir == Direction::rx ? "rx" : "tx", hex_text(frame), desc);
}

// One line as its thread gave it, with what the writer needs to write it as it would
// have been written then.
struct Output::Entry {
  enum class Kind : uint8_t { log, driver_log, monitor, announce, capture };
  Kind kind;
  spdlog::level::level_enum level = spdlog::level::info;
  int chanNo = -1;
  bool from_station = false;  // capture
  std::chrono::system_clock::time_point when{};
  RepeatFold::Clock::time_point since{};  // log lines, for the folding
  std::string text{};    // the log text, the monitor or announced line, the captured bytes
  std::string raw{};     // the driver's text or the monitor line in GBK
  std::string format{};  // the driver's, for the rate limit
  bool limited = false;  // log lines subject to the rate limit

  size_t size() const { return sizeof(Entry) + text.size() + raw.size() + format.size(); }
};

struct Output::Buffer {
  std::mutex lock;
  std::vector<Entry> entries;
  size_t bytes = 0;
};

namespace {

std::atomic<uint64_t> next_serial{1};

}  // namespace

Output::Output(size_t buffer_bytes) : serial_(next_serial++), buffer_bytes_(buffer_bytes) {}

Output::~Output() {
  if (writer_.joinable()) {
    {
      std::lock_guard<std::mutex> hold(wake_lock_);
      stopping_ = true;
    }
    wake_.notify_one();
    writer_.join();
  }
  drain();
}

void Output::start(const OutputOptions &options) {
  options_ = options;
  rate_ = RateLimit(options.rate);
  log_file_ = file_of("--log-file", options.log_file);
  monitor_file_ = file_of("--monitor-file", options.monitor_file);
  raw_file_ = file_of("--raw-gbk-file", options.raw_gbk_file);
  std::vector<spdlog::sink_ptr> sinks{std::make_shared<OutputSink>(console_)};
  if (log_file_->wanted()) sinks.push_back(std::make_shared<OutputSink>(*log_file_));
  logger_ = std::make_shared<spdlog::logger>("zelhost", sinks.begin(), sinks.end());
  logger_->set_pattern("%Y-%m-%d %H:%M:%S.%e %-7l %v");
  logger_->set_level(options.level);
  if (!writer_.joinable()) writer_ = std::thread([this] { run_writer(); });
}

std::vector<OutputPath> Output::file_paths() const {
  return {
      log_file_->path(), monitor_file_->path(), raw_file_->path(), {"--pcap", options_.pcap_file}};
}

bool Output::open_files(std::string &error) {
  std::lock_guard<std::mutex> hold(write_lock_);
  write_buffered();
  const bool follow = options_.follow_symlinks;
  return log_file_->open(follow, error) && monitor_file_->open(follow, error) &&
         raw_file_->open(follow, error) &&
         (options_.pcap_file.empty() ||
          capture_.open({"--pcap", options_.pcap_file}, follow, error));
}

// The thread's buffer is looked up once per thread and Output, then kept at hand. A thread
// that writes to two Outputs in turn finds its buffer again by its id; a new thread that
// has the id of one that ended takes over its buffer, empty or after its last lines.
Output::Buffer &Output::buffer() {
  struct AtHand {
    uint64_t serial = 0;
    Buffer *buffer = nullptr;
  };
  thread_local AtHand at_hand;
  if (at_hand.serial == serial_) return *at_hand.buffer;
  const std::thread::id me = std::this_thread::get_id();
  std::lock_guard<std::mutex> hold(buffers_lock_);
  auto it =
      std::find_if(buffers_.begin(), buffers_.end(), [me](const auto &b) { return b.first == me; });
  if (it == buffers_.end()) it = buffers_.emplace(buffers_.end(), me, std::make_unique<Buffer>());
  at_hand = {serial_, it->second.get()};
  return *at_hand.buffer;
}

void Output::put(Entry &&e) {
  Buffer &b = buffer();
  bool first, full;
  {
    std::lock_guard<std::mutex> hold(b.lock);
    first = b.entries.empty();
    b.bytes += e.size();
    full = b.bytes >= buffer_bytes_;
    b.entries.push_back(std::move(e));
  }
  if (full) return drain();
  if (!first) return;  // the writer has been woken for the lines before
  std::lock_guard<std::mutex> hold(wake_lock_);
  if (!pending_) {
    pending_ = true;
    wake_.notify_one();
  }
}

// Woken by a line in an empty buffer, the writer gathers for kGather and then takes every
// buffer; a line that comes into a buffer after it was taken wakes it again.
void Output::run_writer() {
  std::unique_lock<std::mutex> hold(wake_lock_);
  for (;;) {
    wake_.wait(hold, [this] { return pending_ || stopping_; });
    wake_.wait_for(hold, kGather, [this] { return stopping_; });
    pending_ = false;
    const bool last = stopping_;
    hold.unlock();
    drain();
    if (last) return;
    hold.lock();
  }
}

void Output::drain() {
  std::lock_guard<std::mutex> hold(write_lock_);
  write_buffered();
}

void Output::write_buffered() {
  {
    std::lock_guard<std::mutex> hold(buffers_lock_);
    taking_.clear();
    for (const auto &b : buffers_) taking_.push_back(b.second.get());
  }
  for (Buffer *b : taking_) {
    {
      std::lock_guard<std::mutex> hold(b->lock);
      if (b->entries.empty()) continue;
      taken_.swap(b->entries);
      b->bytes = 0;
    }
    for (const Entry &e : taken_) write_entry(e);
    taken_.clear();
  }
  flush_outputs();
}

void Output::flush_outputs() {
  console_.flush();
  if (!log_file_) return;  // not started
  log_file_->flush();
  monitor_file_->flush();
  raw_file_->flush();
  capture_.flush();
}

void Output::log(spdlog::level::level_enum level, int chanNo, const std::string &text) {
  put_log(level, chanNo, text, nullptr, limiting_);
}

void Output::life(spdlog::level::level_enum level, int chanNo, const std::string &text) {
  put_log(level, chanNo, text, nullptr, false);
}

void Output::driver_log(const standin::LogLine &line, int chanNo) {
  if (options_.english)
    if (std::optional<std::string> en = options_.english(line.text))
      return put_log(level_of(line.level), chanNo, line.text + " (" + *en + ")", &line, limiting_);
  put_log(level_of(line.level), chanNo, line.text, &line, limiting_);
}

void Output::put_log(spdlog::level::level_enum level, int chanNo, const std::string &text,
                     const standin::LogLine *line, bool limited) {
  if (!logger_ || !logger_->should_log(level)) return;
  ++lines_;
  if (level == spdlog::level::warn) ++warnings_;
  if (level >= spdlog::level::err && level != spdlog::level::off) ++errors_;
  put({.kind = line ? Entry::Kind::driver_log : Entry::Kind::log,
       .level = level,
       .chanNo = chanNo,
       .when = std::chrono::system_clock::now(),
       .since = RepeatFold::Clock::now(),
       .text = text,
       .raw = line && raw_file_->wanted() ? line->raw : std::string(),
       .format = line && limited ? line->format : std::string(),
       .limited = limited});
}

LogCounts Output::log_counts() const { return {lines_, warnings_, errors_, folded_, suppressed_}; }

void Output::monitor(const standin::MonitorRecord &rec) {
  if (!options_.console_monitor && !monitor_file_->wanted() && !raw_file_->wanted()) return;
  auto now = std::chrono::system_clock::now();
  put({.kind = Entry::Kind::monitor,
       .chanNo = rec.chanNo,
       .when = now,
       .text = monitor_line(now, rec.chanNo, rec.dir, rec.frame, rec.desc),
       .raw = raw_file_->wanted() ? monitor_line(now, rec.chanNo, rec.dir, rec.frame, rec.raw_desc)
                                  : std::string()});
}

void Output::announce(const std::string &line) {
  put({.kind = Entry::Kind::announce, .when = std::chrono::system_clock::now(), .text = line});
}

void Output::tap_log(Tap tap) {
  std::lock_guard<std::mutex> hold(write_lock_);
  tap_ = std::move(tap);
}

void Output::line(int chanNo, bool from_station, const uint8_t *data, size_t n) {
  if (!capture_.is_open() || n == 0) return;
  put({.kind = Entry::Kind::capture,
       .chanNo = chanNo,
       .from_station = from_station,
       .when = std::chrono::system_clock::now(),
       .text = std::string(reinterpret_cast<const char *>(data), n)});
}

void Output::write_entry(const Entry &e) {
  switch (e.kind) {
    case Entry::Kind::log:
    case Entry::Kind::driver_log: {
      const bool driver = e.kind == Entry::Kind::driver_log;
      std::optional<RepeatFold::Summary> before;
      const bool write = fold_.admit(e.chanNo, e.level, e.text, driver, e.since, before);
      if (before) write_summary(*before);
      if (!write) {
        ++folded_;
        return;
      }
      if (e.limited &&
          !rate_.admit(e.chanNo, driver ? std::string_view(e.format) : RateLimit::kind_of(e.text),
                       driver, e.level, e.since)) {
        ++suppressed_;
        fold_.forget(e.chanNo);  // what follows is not folded into a line not written
        return;
      }
      logger_->log(e.when, spdlog::source_loc{}, e.level,
                   fmt::format("{} {}", chan_text(e.chanNo), e.text));
      if (tap_) tap_(e.level, e.chanNo, e.text);
      if (driver && raw_file_->wanted())
        raw_file_->line(fmt::format("{} {} {} {}", local_time_text(e.when), raw_level(e.level),
                                    chan_text(e.chanNo), e.raw));
      return;
    }
    case Entry::Kind::monitor:
      if (options_.console_monitor) console_.line(e.text);
      monitor_file_->line(e.text);
      if (raw_file_->wanted()) raw_file_->line(e.raw);
      return;
    case Entry::Kind::announce:
      console_.line(e.text);
      return;
    case Entry::Kind::capture:
      capture_.record(e.when, e.chanNo, e.from_station,
                      reinterpret_cast<const uint8_t *>(e.text.data()), e.text.size());
      return;
  }
}

void Output::write_note(spdlog::level::level_enum level, int chanNo, const std::string &text,
                        const std::string *raw) {
  logger_->log(level, "{} {}", chan_text(chanNo), text);
  if (raw && raw_file_->wanted())
    raw_file_->line(fmt::format("{} {} {} {}", local_time_text(std::chrono::system_clock::now()),
                                raw_level(level), chan_text(chanNo), *raw));
}

void Output::write_summary(const RepeatFold::Summary &s) {
  const std::string text = RepeatFold::text(s);
  write_note(s.level, s.chanNo, text, s.driver ? &text : nullptr);
}

// A driver's kind is its GBK format: in UTF-8 in the log, as it is in the raw file.
void Output::write_summary(const RateLimit::Summary &s) {
  if (!s.driver) return write_note(s.level, s.chanNo, rate_.text(s, s.kind), nullptr);
  const std::string raw = rate_.text(s, s.kind);
  write_note(s.level, s.chanNo, rate_.text(s, standin::gbk_to_utf8(s.kind)), &raw);
}

void Output::expire_folds() {
  std::lock_guard<std::mutex> hold(write_lock_);
  write_buffered();
  for (const RepeatFold::Summary &s : fold_.expired(RepeatFold::Clock::now())) write_summary(s);
  for (const RateLimit::Summary &s : rate_.expired(RateLimit::Clock::now())) write_summary(s);
  flush_outputs();
}

void Output::flush_folds() {
  std::lock_guard<std::mutex> hold(write_lock_);
  write_buffered();
  for (const RepeatFold::Summary &s : fold_.flush()) write_summary(s);
  for (const RateLimit::Summary &s : rate_.flush()) write_summary(s);
  flush_outputs();
}

}  // namespace zelhost
