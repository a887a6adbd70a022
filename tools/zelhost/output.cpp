// SPDX-License-Identifier: MIT
#include "output.h"

#include <ctime>

#include <fmt/format.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

namespace zelhost {

namespace {

using standin::Direction;

// Turns log lines, monitor records and announcements into text and passes them to the console and
// the named files. A log line first goes to the fold, then through the spdlog logger to one
// OutputSink per log output, while the raw file gets its own line directly. Monitor lines and
// announcements bypass both logger and fold. start must run before file_paths, open_files and
// monitor, which use the file objects it creates. The public writers take lock_, and write_log and
// write_summary rely on it being held.
std::string chan_text(int chanNo) { return chanNo < 0 ? "chan=-" : fmt::format("chan={}", chanNo); }

std::string hex_text(const std::vector<uint8_t> &frame) {
  std::string out;
  // Two digits and a space per byte. The first byte gets no space, so 0x01 0xAB becomes "01 AB", 5
  // of the 6 characters reserved.
  out.reserve(frame.size() * 3);
  for (uint8_t b : frame)
    fmt::format_to(std::back_inserter(out), "{}{:02X}", out.empty() ? "" : " ", b);
  return out;
}

// The line and its end in one piece, whatever other threads write to the same stream.
void put_line(FILE *f, const std::string &line) {
  if (!f) return;
  flockfile(f);
  std::fwrite(line.data(), 1, line.size(), f);
  std::fputc('\n', f);
  std::fflush(f);
  funlockfile(f);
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

}  // namespace

std::string local_time_text(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  // Seconds and milliseconds come from one count, so they belong together: 12345 ms is second 12
  // and .345.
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

bool Output::open(const OutputOptions &options, std::string &error) {
  options_ = options;
  std::vector<spdlog::sink_ptr> sinks{std::make_shared<spdlog::sinks::stdout_sink_mt>()};
  try {
    if (!options.log_file.empty())
      sinks.push_back(std::make_shared<spdlog::sinks::basic_file_sink_mt>(options.log_file));
  } catch (const spdlog::spdlog_ex &e) {
    error = e.what();
    return false;
  }
  logger_ = std::make_shared<spdlog::logger>("zelhost", sinks.begin(), sinks.end());
  logger_->set_pattern("%Y-%m-%d %H:%M:%S.%e %-7l %v");
  logger_->set_level(options.level);
  logger_->flush_on(spdlog::level::trace);
  auto open_file = [&](const std::string &path, FILE *&f) {
    if (path.empty()) return true;
    f = std::fopen(path.c_str(), "wb");
    if (!f) error = path + ": cannot open for writing";
    return f != nullptr;
  };
  return open_file(options.monitor_file, monitor_file_) &&
         open_file(options.raw_gbk_file, raw_file_) &&
         (options.pcap_file.empty() || capture_.open(options.pcap_file, error));
}

Output::~Output() {
  if (monitor_file_) std::fclose(monitor_file_);
  if (raw_file_) std::fclose(raw_file_);
}

void Output::log(spdlog::level::level_enum level, int chanNo, const std::string &text) {
  if (logger_) logger_->log(level, "{} {}", chan_text(chanNo), text);
}

void Output::driver_log(const standin::LogLine &line, int chanNo) {
  spdlog::level::level_enum level = level_of(line.level);
  log(level, chanNo, line.text);
  if (!raw_file_ || !logger_ || !logger_->should_log(level)) return;
  std::lock_guard<std::mutex> hold(files_lock_);
  put_line(raw_file_, fmt::format("{} {} {} {}", local_time_text(std::chrono::system_clock::now()),
                                  standin::to_string(line.level), chan_text(chanNo), line.raw));
}

void Output::monitor(const standin::MonitorRecord &rec) {
  if (!options_.console_monitor && !monitor_file_ && !raw_file_) return;
  auto now = std::chrono::system_clock::now();
  std::string line = monitor_line(now, rec.chanNo, rec.dir, rec.frame, rec.desc);
  std::lock_guard<std::mutex> hold(files_lock_);
  if (options_.console_monitor) put_line(stdout, line);
  put_line(monitor_file_, line);
  if (raw_file_)
    put_line(raw_file_, monitor_line(now, rec.chanNo, rec.dir, rec.frame, rec.raw_desc));
}

void Output::announce(const std::string &line) { put_line(stdout, line); }

}  // namespace zelhost
