// SPDX-License-Identifier: MIT
// Output for people: log lines through spdlog (console and an optional file), the
// message monitor (console and an optional file) and, when asked, the driver's texts in
// their original GBK bytes for tools that expect them. Everything but the raw file is
// UTF-8.
//
// The console writes from the start; the files open only once start-up has succeeded
// (open_files), and receive what was written before. Each output ends on its own when a
// write to it fails (output_file.h). Repeated log lines are folded (repeat_fold.h); once
// the station serves, log lines are limited in rate by channel and kind (rate_limit.h),
// except the lines of the station's own life (life()). The counts of lines (log_counts)
// see every line, written, folded or suppressed.
//
// Every thread may write, and as a rule waits on no other to do so: its lines go into
// a buffer of its own, with their time stamps, and one writer thread takes every buffer a
// few milliseconds after a line came into it, folds and formats what it took and writes
// each output in one go. A reader sees a line within about kGather and the time to write
// it. Lines of one thread keep their order; lines of threads that wrote at the same time
// are written buffer by buffer, each whole. A thread whose buffer is full writes out every
// buffer itself, in the writer's place, and goes on: no line is dropped. drain() writes
// out everything buffered so far on the calling thread, as the destructor does last.
#ifndef ZELHOST_OUTPUT_H
#define ZELHOST_OUTPUT_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <spdlog/spdlog.h>

#include <standin/host.h>

#include "output/line_capture.h"
#include "output/output_file.h"
#include "output/rate_limit.h"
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
  // When set, the English of a driver's log text, added after it on the console and in
  // the log file (not in the raw GBK file); nothing for a text it does not know.
  std::function<std::optional<std::string>(std::string_view)> english;
  RateSettings rate;  // of log lines, once limit_rates(true)
};

// Log lines at or above the level shown, counted as they are given, whatever is written.
struct LogCounts {
  uint64_t lines = 0;
  uint64_t warnings = 0;
  uint64_t errors = 0;      // and critical
  uint64_t folded = 0;      // not written: repeated lines (repeat_fold.h)
  uint64_t suppressed = 0;  // not written: over the rate limit (rate_limit.h)
};

// "YYYY-MM-DD HH:MM:SS.mmm" in local time.
std::string local_time_text(std::chrono::system_clock::time_point t);

// One monitor line: "<time> chan=<n> <rx|tx> <HEX HEX ...> | <description>".
std::string monitor_line(std::chrono::system_clock::time_point t, int chanNo,
                         standin::Direction dir, const std::vector<uint8_t> &frame,
                         const std::string &desc);

class Output {
 public:
  // How long the writer waits, after a line came into an empty buffer, for more to come.
  static constexpr std::chrono::milliseconds kGather{5};
  // A thread's buffer is full at this many bytes of lines, unless told otherwise.
  static constexpr size_t kBufferBytes = 256 * 1024;

  explicit Output(size_t buffer_bytes = kBufferBytes);
  ~Output();  // writes out everything buffered
  Output(const Output &) = delete;
  Output &operator=(const Output &) = delete;

  // The console and the writer; the files are named but not opened yet.
  void start(const OutputOptions &options);
  // The files named, with their options, for check_output_paths.
  std::vector<OutputPath> file_paths() const;
  // Opens every file; false with `error` at the first that cannot be opened. What was
  // buffered before is written first, so every file holds it once this returns.
  bool open_files(std::string &error);

  // A line of the host's own; chanNo -1 for none.
  void log(spdlog::level::level_enum level, int chanNo, const std::string &text);
  // A line of the station's own life (listening, serving, status, stopped): never limited.
  void life(spdlog::level::level_enum level, int chanNo, const std::string &text);
  // Whether log lines given from now on are limited in rate (not at start-up, when every
  // warning is to be seen, nor after the channels' threads stopped).
  void limit_rates(bool on) { limiting_ = on && options_.rate.on(); }
  LogCounts log_counts() const;
  // A line of the driver, attributed to the channel whose entry point wrote it.
  void driver_log(const standin::LogLine &line, int chanNo);
  void monitor(const standin::MonitorRecord &rec);
  // A line on standard output of its own, whatever the log level (for scripts).
  void announce(const std::string &line);
  // Bytes that passed a channel's line, for the line capture when there is one.
  void line(int chanNo, bool from_station, const uint8_t *data, size_t n);
  // Every log line written is also given to `tap` (the API's stream), on the thread that
  // writes it out with the writer's lock held: it must neither block nor write here.
  using Tap = std::function<void(spdlog::level::level_enum, int chanNo, const std::string &)>;
  void tap_log(Tap tap);
  // Writes the summaries of folded lines whose window has passed; all of them at the end.
  void expire_folds();
  void flush_folds();
  // Writes out every line buffered so far, on the calling thread.
  void drain();

 private:
  struct Entry;
  struct Buffer;

  Buffer &buffer();  // the calling thread's
  void put(Entry &&e);
  // A log line; `line` for the driver's; `limited` unless it is one of life().
  void put_log(spdlog::level::level_enum level, int chanNo, const std::string &text,
               const standin::LogLine *line, bool limited);
  void run_writer();
  // With write_lock_ held.
  void write_buffered();
  void write_entry(const Entry &e);
  void write_summary(const RepeatFold::Summary &s);
  void write_summary(const RateLimit::Summary &s);
  // A summary line, at once; one of the driver's also in the raw file, as `raw`.
  void write_note(spdlog::level::level_enum level, int chanNo, const std::string &text,
                  const std::string *raw);
  void flush_outputs();

  const uint64_t serial_;  // tells this Output from those before it at the same address
  const size_t buffer_bytes_;
  OutputOptions options_;

  // Every thread's buffer, in the order of their first line; none is ever removed.
  std::mutex buffers_lock_;
  std::vector<std::pair<std::thread::id, std::unique_ptr<Buffer>>> buffers_;

  // The writer's: held by whoever writes, the writer thread, drain() or a thread whose
  // buffer is full.
  std::mutex write_lock_;
  std::vector<Buffer *> taking_;  // the buffers of a pass
  std::vector<Entry> taken_;      // the lines taken from one
  OutputFile console_;
  std::unique_ptr<OutputFile> log_file_, monitor_file_, raw_file_;
  std::shared_ptr<spdlog::logger> logger_;
  LineCapture capture_;
  RepeatFold fold_;
  RateLimit rate_;
  Tap tap_;

  std::atomic<bool> limiting_ = false;
  std::atomic<uint64_t> lines_ = 0, warnings_ = 0, errors_ = 0, folded_ = 0, suppressed_ = 0;

  // Wakes the writer thread.
  std::mutex wake_lock_;
  std::condition_variable wake_;
  bool pending_ = false;  // a line came into an empty buffer
  bool stopping_ = false;
  std::thread writer_;
};

}  // namespace zelhost

#endif  // ZELHOST_OUTPUT_H
