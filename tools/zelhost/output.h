// SPDX-License-Identifier: MIT
// Output for people: log lines through spdlog (console and an optional file), the
// message monitor (console and an optional file) and, when asked, the driver's texts in
// their original GBK bytes for tools that expect them. Everything but the raw file is
// UTF-8. Lines are flushed as they are written, so a reader of a file or of the console
// sees them at once. Every thread may write: each line is written whole.
#ifndef ZELHOST_OUTPUT_H
#define ZELHOST_OUTPUT_H

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <spdlog/spdlog.h>

#include <standin/host.h>

#include "line_capture.h"

namespace zelhost {

struct OutputOptions {
  spdlog::level::level_enum level = spdlog::level::info;
  bool console_monitor = true;
  std::string log_file;
  std::string monitor_file;
  std::string raw_gbk_file;
  std::string pcap_file;  // line capture of every channel (line_capture.h)
};

// "YYYY-MM-DD HH:MM:SS.mmm" in local time.
std::string local_time_text(std::chrono::system_clock::time_point t);

// One monitor line: "<time> chan=<n> <rx|tx> <HEX HEX ...> | <description>".
std::string monitor_line(std::chrono::system_clock::time_point t, int chanNo,
                         standin::Direction dir, const std::vector<uint8_t> &frame,
                         const std::string &desc);

class Output {
 public:
  // Fails (false, with `error`) when a file cannot be opened.
  bool open(const OutputOptions &options, std::string &error);
  ~Output();

  // A line of the host's own; chanNo -1 for none.
  void log(spdlog::level::level_enum level, int chanNo, const std::string &text);
  // A line of the driver, attributed to the channel whose entry point wrote it.
  void driver_log(const standin::LogLine &line, int chanNo);
  void monitor(const standin::MonitorRecord &rec);
  // A line on standard output of its own, whatever the log level (for scripts).
  void announce(const std::string &line);
  // Bytes that passed a channel's line, for the line capture when there is one.
  void line(int chanNo, bool from_station, const uint8_t *data, size_t n) {
    if (!capture_.is_open()) return;
    std::lock_guard<std::mutex> hold(files_lock_);
    capture_.record(chanNo, from_station, data, n);
  }

 private:
  OutputOptions options_;
  std::shared_ptr<spdlog::logger> logger_;
  FILE *monitor_file_ = nullptr;
  FILE *raw_file_ = nullptr;
  LineCapture capture_;
  std::mutex files_lock_;  // the monitor, raw and capture files
};

}  // namespace zelhost

#endif  // ZELHOST_OUTPUT_H
