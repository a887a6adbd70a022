// SPDX-License-Identifier: MIT
// Message monitor and four-level log. Texts arrive GBK-encoded; both forms are kept.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include <standin/host.h>
#include <zel/zelsys.h>

using standin::Direction;
using standin::Host;
using standin::Level;

namespace {

// Formats in two passes: the first vsnprintf only measures, the second writes. The first one uses
// up `ap`, so the second needs the copy taken beforehand. The level is tested here so that a
// suppressed line costs no formatting; Host::log tests it again for its direct callers.
void vlog(Level level, const char *fmt, va_list ap) {
  Host *host = Host::current();
  if (!host || !fmt || level < host->log_level()) return;
  va_list again;
  va_copy(again, ap);
  int n = std::vsnprintf(nullptr, 0, fmt, ap);
  std::string raw(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  // The extra byte is for the terminator, which lands on the string's own: "ab%d" with 7 gives n =
  // 3, a string of 3 and a limit of 4.
  if (n > 0) std::vsnprintf(raw.data(), raw.size() + 1, fmt, again);
  va_end(again);
  host->log(level, std::move(raw), fmt);
}

}  // namespace

extern "C" {

#define ZEL_LOG_FUNCTION(name, level)       \
  ZEL_API void name(const char *fmt, ...) { \
    va_list ap;                             \
    va_start(ap, fmt);                      \
    vlog(level, fmt, ap);                   \
    va_end(ap);                             \
  }
ZEL_LOG_FUNCTION(zel_log_debug, Level::debug)
ZEL_LOG_FUNCTION(zel_log_info, Level::info)
ZEL_LOG_FUNCTION(zel_log_warn, Level::warn)
ZEL_LOG_FUNCTION(zel_log_error, Level::error)
#undef ZEL_LOG_FUNCTION

ZEL_API int zel_msg_put_rx(void *chanRec, const char *desc, const uint8_t *frame, int len) {
  Host *host = Host::current();
  if (!host) return 0;
  host->monitor(chanRec, Direction::rx, desc, frame, len);
  return 1;
}

ZEL_API int zel_msg_put_tx(void *chanRec, const char *desc, const uint8_t *frame, int len) {
  Host *host = Host::current();
  if (!host) return 0;
  host->monitor(chanRec, Direction::tx, desc, frame, len);
  return 1;
}

}  // extern "C"

namespace standin {

void Host::log(Level level, std::string raw, const char *format) {
  if (level < log_level_) return;
  LogLine line{level, raw, gbk_to_utf8(raw), format ? std::string(format) : raw};
  // The sink runs before the lock is taken, so it may call take_logs() without deadlocking, and
  // before the line is moved away.
  if (on_log) on_log(line);
  if (!keep_records_) return;
  std::lock_guard<std::mutex> hold(records_lock_);
  logs_.push_back(std::move(line));
}

void Host::monitor(void *chanRec, Direction dir, const char *desc, const uint8_t *frame, int len) {
  Channel *ch = channel_by_record(chanRec);
  // Counted even when nothing is recorded; an unknown channel record counts nowhere and is
  // reported as channel -1.
  if (ch) ++(dir == Direction::rx ? ch->monitor_rx : ch->monitor_tx);
  if (!on_monitor && !keep_records_) return;
  // A record for the sink alone is the thread's own, reused: a frame then costs no
  // allocation.
  thread_local MonitorRecord reused STANDIN_TLS;
  MonitorRecord kept;
  // A kept record is moved into the list below, which would strip the reused one of its buffers.
  MonitorRecord &rec = keep_records_ ? kept : reused;
  rec.chanNo = ch ? ch->rec.chanNo : -1;
  rec.dir = dir;
  // The reused record still holds the previous frame's texts, which would show up again with
  // descriptions switched off.
  rec.raw_desc.clear();
  rec.desc.clear();
  if (monitor_descriptions_) {
    rec.raw_desc = desc ? desc : "";
    rec.desc = gbk_to_utf8(rec.raw_desc);
  }
  rec.frame.clear();
  if (frame && len > 0) rec.frame.assign(frame, frame + len);
  if (on_monitor) on_monitor(rec);
  if (!keep_records_) return;
  std::lock_guard<std::mutex> hold(records_lock_);
  monitor_.push_back(std::move(rec));
}

std::vector<MonitorRecord> Host::take_monitor() {
  std::vector<MonitorRecord> out;
  std::lock_guard<std::mutex> hold(records_lock_);
  // Swapping hands over the whole list and leaves an empty one, so the lock is held only briefly.
  out.swap(monitor_);
  return out;
}

std::vector<LogLine> Host::take_logs() {
  std::vector<LogLine> out;
  std::lock_guard<std::mutex> hold(records_lock_);
  out.swap(logs_);
  return out;
}

}  // namespace standin
