// SPDX-License-Identifier: MIT
// Output for people: log lines through spdlog (console and an optional file), the
// message monitor (console and an optional file) and, when asked, the driver's texts in
// their original GBK bytes for tools that expect them. Everything but the raw file is
// UTF-8. Lines are written as they come, so a reader of a file or of the console sees
// them at once.
//
// The console writes from the start; the files open only once start-up has succeeded
// (open_files), and receive what was written before. Each output ends on its own when a
// write to it fails (output_file.h). Repeated log lines are folded (repeat_fold.h).
// Every thread may write: one lock keeps each line whole and the folding in order.
#ifndef ZELHOST_OUTPUT_H
#define ZELHOST_OUTPUT_H

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <spdlog/spdlog.h>

#include <standin/host.h>

#include "output/line_capture.h"
#include "output/output_file.h"
#include "output/repeat_fold.h"

namespace zelhost {

struct OutputOptions {
  spdlog::level::level_enum level = spdlog::level::info;
  bool console_monitor = true;
  std::string log_file;
  std::string monitor_file;
  std::string raw_gbk_file;
  std::string pcap_file;         // line capture of every channel (line_capture.h)
  bool follow_symlinks = false;  // output files may be symbolic links to files
};

// "YYYY-MM-DD HH:MM:SS.mmm" in local time.
std::string local_time_text(std::chrono::system_clock::time_point t);

// One monitor line: "<time> chan=<n> <rx|tx> <HEX HEX ...> | <description>".
std::string monitor_line(std::chrono::system_clock::time_point t, int chanNo,
                         standin::Direction dir, const std::vector<uint8_t> &frame,
                         const std::string &desc);

class Output {
 public:
  // The console; the files are named but not opened yet.
  void start(const OutputOptions &options);
  // The files named, with their options, for check_output_paths.
  std::vector<OutputPath> file_paths() const;
  // Opens every file; false with `error` at the first that cannot be opened.
  bool open_files(std::string &error);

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
    std::lock_guard<std::mutex> hold(lock_);
    capture_.record(chanNo, from_station, data, n);
  }
  // Every log line written is also given to `tap` (the API's stream), with the lock held:
  // it must not block nor write here.
  using Tap = std::function<void(spdlog::level::level_enum, int chanNo, const std::string &)>;
  void tap_log(Tap tap) {
    std::lock_guard<std::mutex> hold(lock_);
    tap_ = std::move(tap);
  }
  // Writes the summaries of folded lines whose window has passed; all of them at the end.
  void expire_folds();
  void flush_folds();

 private:
  // With the lock held.
  void write_log(spdlog::level::level_enum level, int chanNo, const std::string &text,
                 const std::string *raw);
  void write_summary(const RepeatFold::Summary &s);

  OutputOptions options_;
  OutputFile console_;
  std::unique_ptr<OutputFile> log_file_, monitor_file_, raw_file_;
  std::shared_ptr<spdlog::logger> logger_;
  LineCapture capture_;
  RepeatFold fold_;
  Tap tap_;
  std::mutex lock_;  // every output and the folding
};

}  // namespace zelhost

#endif  // ZELHOST_OUTPUT_H
