// SPDX-License-Identifier: MIT
// Host seconds, date and time, and the host time stamp of SOE records.
//
// Clocks a test has not set follow the real time, read with clock_gettime so that the
// C library's time(), which drivers use as their wall clock, stays theirs alone.
#include <cstring>
#include <ctime>

#include <standin/host.h>
#include <zel/zelsys.h>

using standin::Host;

namespace standin {

namespace {

int64_t now_ms() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace

int64_t datetime_to_stamp_ms(const zel_datetime_t &dt, ClockZone zone) {
  std::tm tm{};
  tm.tm_year = dt.iYear - 1900;
  tm.tm_mon = dt.iMonth - 1;
  tm.tm_mday = dt.iDay;
  tm.tm_hour = dt.iHour;
  tm.tm_min = dt.iMinute;
  tm.tm_sec = dt.iSecond;
  tm.tm_isdst = -1;  // local time: whether summer time holds is the zone's to say
  time_t t = zone == ClockZone::local ? mktime(&tm) : timegm(&tm);
  return static_cast<int64_t>(t) * 1000 + dt.iMillisecond;
}

zel_datetime_t stamp_ms_to_datetime(int64_t ms, ClockZone zone) {
  int64_t sec = ms >= 0 ? ms / 1000 : (ms - 999) / 1000;
  time_t t = static_cast<time_t>(sec);
  std::tm tm{};
  if (zone == ClockZone::local)
    localtime_r(&t, &tm);
  else
    gmtime_r(&t, &tm);
  zel_datetime_t dt{};
  dt.iYear = tm.tm_year + 1900;
  dt.iMonth = tm.tm_mon + 1;
  dt.iDay = tm.tm_mday;
  dt.iSpare = tm.tm_wday;
  dt.iHour = tm.tm_hour;
  dt.iMinute = tm.tm_min;
  dt.iSecond = tm.tm_sec;
  dt.iMillisecond = static_cast<int32_t>(ms - sec * 1000);
  return dt;
}

void Host::set_sec(int sec) { sec_ = sec; }

void Host::set_datetime(const zel_datetime_t &dt) { datetime_ = dt; }

void Host::use_real_clocks() {
  sec_.reset();
  datetime_.reset();
}

int Host::sec() { return sec_ ? *sec_ : static_cast<int>(now_ms() / 1000); }

zel_datetime_t Host::datetime() {
  return datetime_ ? *datetime_ : stamp_ms_to_datetime(now_ms(), zone_);
}

}  // namespace standin

extern "C" {

ZEL_API int zel_get_sec(void) {
  Host *host = Host::current();
  return host ? host->sec() : 0;
}

ZEL_API int zel_get_datetime(zel_datetime_t *dt) {
  Host *host = Host::current();
  if (!host || !dt) return 0;
  *dt = host->datetime();
  return 1;
}

ZEL_API int zel_timestamp_to_datetime(const void *stamp, zel_datetime_t *dt) {
  if (!stamp || !dt) return 0;
  int64_t ms;
  std::memcpy(&ms, stamp, sizeof ms);
  Host *host = Host::current();
  *dt = standin::stamp_ms_to_datetime(ms, host ? host->clock_zone() : standin::ClockZone::utc);
  return 1;
}

}  // extern "C"
