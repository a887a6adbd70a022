// SPDX-License-Identifier: MIT
#include "output/output.h"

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

void Output::start(const OutputOptions &options) {
  options_ = options;
  log_file_ = file_of("--log-file", options.log_file);
  monitor_file_ = file_of("--monitor-file", options.monitor_file);
  raw_file_ = file_of("--raw-gbk-file", options.raw_gbk_file);
  std::vector<spdlog::sink_ptr> sinks{std::make_shared<OutputSink>(console_)};
  if (log_file_->wanted()) sinks.push_back(std::make_shared<OutputSink>(*log_file_));
  logger_ = std::make_shared<spdlog::logger>("zelhost", sinks.begin(), sinks.end());
  logger_->set_pattern("%Y-%m-%d %H:%M:%S.%e %-7l %v");
  logger_->set_level(options.level);
}

std::vector<OutputPath> Output::file_paths() const {
  return {
      log_file_->path(), monitor_file_->path(), raw_file_->path(), {"--pcap", options_.pcap_file}};
}

bool Output::open_files(std::string &error) {
  std::lock_guard<std::mutex> hold(lock_);
  const bool follow = options_.follow_symlinks;
  return log_file_->open(follow, error) && monitor_file_->open(follow, error) &&
         raw_file_->open(follow, error) &&
         (options_.pcap_file.empty() ||
          capture_.open({"--pcap", options_.pcap_file}, follow, error));
}

void Output::log(spdlog::level::level_enum level, int chanNo, const std::string &text) {
  std::lock_guard<std::mutex> hold(lock_);
  write_log(level, chanNo, text, nullptr);
}

void Output::driver_log(const standin::LogLine &line, int chanNo) {
  std::lock_guard<std::mutex> hold(lock_);
  write_log(level_of(line.level), chanNo, line.text, &line.raw);
}

void Output::write_log(spdlog::level::level_enum level, int chanNo, const std::string &text,
                       const std::string *raw) {
  if (!logger_ || !logger_->should_log(level)) return;
  std::optional<RepeatFold::Summary> before;
  const bool write =
      fold_.admit(chanNo, level, text, raw != nullptr, RepeatFold::Clock::now(), before);
  if (before) write_summary(*before);
  if (!write) return;
  logger_->log(level, "{} {}", chan_text(chanNo), text);
  if (tap_) tap_(level, chanNo, text);
  if (raw && raw_file_->wanted())
    raw_file_->line(fmt::format("{} {} {} {}", local_time_text(std::chrono::system_clock::now()),
                                raw_level(level), chan_text(chanNo), *raw));
}

void Output::write_summary(const RepeatFold::Summary &s) {
  const std::string text = RepeatFold::text(s);
  logger_->log(s.level, "{} {}", chan_text(s.chanNo), text);
  if (s.driver && raw_file_->wanted())
    raw_file_->line(fmt::format("{} {} {} {}", local_time_text(std::chrono::system_clock::now()),
                                raw_level(s.level), chan_text(s.chanNo), text));
}

void Output::expire_folds() {
  std::lock_guard<std::mutex> hold(lock_);
  for (const RepeatFold::Summary &s : fold_.expired(RepeatFold::Clock::now())) write_summary(s);
}

void Output::flush_folds() {
  std::lock_guard<std::mutex> hold(lock_);
  for (const RepeatFold::Summary &s : fold_.flush()) write_summary(s);
}

void Output::monitor(const standin::MonitorRecord &rec) {
  if (!options_.console_monitor && !monitor_file_->wanted() && !raw_file_->wanted()) return;
  auto now = std::chrono::system_clock::now();
  std::string line = monitor_line(now, rec.chanNo, rec.dir, rec.frame, rec.desc);
  std::lock_guard<std::mutex> hold(lock_);
  if (options_.console_monitor) console_.line(line);
  monitor_file_->line(line);
  if (raw_file_->wanted())
    raw_file_->line(monitor_line(now, rec.chanNo, rec.dir, rec.frame, rec.raw_desc));
}

void Output::announce(const std::string &line) {
  std::lock_guard<std::mutex> hold(lock_);
  console_.line(line);
}

}  // namespace zelhost
