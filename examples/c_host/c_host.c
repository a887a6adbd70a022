// SPDX-License-Identifier: MIT
// A host of its own, in plain C: it defines every host function the driver calls,
// exports them from the executable, loads the driver with dlopen and serves one channel
// from standard input to standard output, as the minimal host does on the stand-in
// platform. Request bytes read from stdin reach the driver as the channel's received
// bytes; every frame the driver sends is written to stdout, as is. Log lines and the
// message monitor go to stderr, in UTF-8.
//
// The station is the minimal host's: task "station" (handle 1), device 1, channel 1,
// telemetry group 3 (three values), teleindication group 0 (eight states), energy group 0
// (four counters), and telecontrol number 0, whose device carries out every command at
// once. No teleindication changes, so the change and SOE queues stay empty.
//
// The host functions take no context argument: the host's state is one file-local
// record. Build with -rdynamic (the Makefile does), so that the driver binds to these
// definitions and not to the stand-in libraries installed beside it; kz-host-check shows
// where every one of them binds.
//
// Usage: c_host [--version | --help] [DRIVER.so]
#define _POSIX_C_SOURCE 200809L  // localtime_r, clock_gettime, poll in strict ISO C

#include <dlfcn.h>
#include <iconv.h>
#include <poll.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <kz_s/kz_s.h>
#include <zel/zel_protocol.h>
#include <zel/zelmdi.h>
#include <zel/zelsys.h>

#ifndef KZ_PROJECT_VERSION
#error "KZ_PROJECT_VERSION: define it to the version of the installed kz_s"
#endif
#ifndef KZ_S_DRIVER
#error "KZ_S_DRIVER: define it to the path of the installed libkz_s.so"
#endif

enum {
  TASK = 1,
  DEVICE = 1,
  CHANNEL = 1,
  TICK_MS = 10,
  // After the input ends: the driver handles one frame, or drops one bad byte, a pass,
  // and holds at most 1024 bytes.
  DRAIN_PASSES = 1024,
  RX_SIZE = 4096,
};

typedef struct {
  int appno;
  int group;
  int order;
} point_t;

enum family { YC, YX, YK, DD, FAMILIES };

// A command as the host keeps it: the driver's record first, so that the handle's first
// byte is the command's type.
typedef struct {
  zel_cmd_t rec;
  int state;
  void *requester;
  zel_ack_t ack;
} command_t;

static const point_t yc_points[] = {{0, 3, 0}, {1, 3, 1}, {2, 3, 2}};
static const point_t yx_points[] = {{100, 0, 0}, {101, 0, 1}, {102, 0, 2}, {103, 0, 3},
                                    {104, 0, 4}, {105, 0, 5}, {106, 0, 6}, {107, 0, 7}};
static const point_t yk_points[] = {{300, 0, 0}};
static const point_t dd_points[] = {{200, 0, 0}, {201, 0, 1}, {202, 0, 2}, {203, 0, 3}};

static struct {
  zel_task_rec_t task;
  zel_dev_rec_t device;
  zel_chan_rec_t channel;
  zel_attr_t attrs[2];
  float yc[3];
  uint8_t yx[8];
  uint32_t dd[4];
  uint8_t rx[RX_SIZE];  // bytes read, waiting for zel_protocol_getbuf
  int rx_len;
  command_t command;  // the latest command; a new one replaces it
  int has_command;
  iconv_t gbk;
} host;

// --- general services (zelsys.h) --------------------------------------------------------

int zel_protocol_getbuf(zel_protocol_t *h, uint8_t *dst, int room) {
  (void)h;
  int n = host.rx_len < room ? host.rx_len : room;
  if (n <= 0) return 0;
  memcpy(dst, host.rx, (size_t)n);
  memmove(host.rx, host.rx + n, (size_t)(host.rx_len - n));
  host.rx_len -= n;
  return n;
}

int zel_protocol_putbuf(zel_protocol_t *h, const uint8_t *frame, int len) {
  (void)h;
  size_t written = fwrite(frame, 1, (size_t)len, stdout);
  fflush(stdout);
  return (int)written;
}

int zel_channel_isopen(void *chanRec) { return chanRec == &host.channel; }

// The driver's texts are GBK; stderr gets them in UTF-8.
static void put_text(const char *gbk) {
  if (host.gbk == (iconv_t)-1) {
    fputs(gbk, stderr);
    return;
  }
  char utf8[2048];
  char *in = (char *)gbk, *out = utf8;
  size_t in_left = strlen(gbk), out_left = sizeof utf8 - 1;
  iconv(host.gbk, NULL, NULL, NULL, NULL);
  if (iconv(host.gbk, &in, &in_left, &out, &out_left) == (size_t)-1) {
    fputs(gbk, stderr);
    return;
  }
  *out = '\0';
  fputs(utf8, stderr);
}

static int put_monitor(const char *dir, const char *desc, const uint8_t *frame, int len) {
  fputs(dir, stderr);
  for (int i = 0; i < len; ++i) fprintf(stderr, " %02X", frame[i]);
  fputs(" | ", stderr);
  put_text(desc != NULL ? desc : "");
  fputc('\n', stderr);
  return 1;
}

int zel_msg_put_rx(void *chanRec, const char *desc, const uint8_t *frame, int len) {
  (void)chanRec;
  return put_monitor("rx", desc, frame, len);
}

int zel_msg_put_tx(void *chanRec, const char *desc, const uint8_t *frame, int len) {
  (void)chanRec;
  return put_monitor("tx", desc, frame, len);
}

static void put_log(const char *level, const char *fmt, va_list args) {
  char line[1024];
  vsnprintf(line, sizeof line, fmt, args);
  fprintf(stderr, "%s ", level);
  put_text(line);
  fputc('\n', stderr);
}

#define DEFINE_LOG(name, level)     \
  void name(const char *fmt, ...) { \
    va_list args;                   \
    va_start(args, fmt);            \
    put_log(level, fmt, args);      \
    va_end(args);                   \
  }
DEFINE_LOG(zel_log_debug, "debug")
DEFINE_LOG(zel_log_info, "info")
DEFINE_LOG(zel_log_warn, "warn")
DEFINE_LOG(zel_log_error, "error")
#undef DEFINE_LOG

int zel_get_sec(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (int)now.tv_sec;
}

static void to_datetime(struct timespec t, zel_datetime_t *dt) {
  struct tm tm;
  localtime_r(&t.tv_sec, &tm);
  dt->iYear = tm.tm_year + 1900;
  dt->iMonth = tm.tm_mon + 1;
  dt->iDay = tm.tm_mday;
  dt->iSpare = tm.tm_wday;
  dt->iHour = tm.tm_hour;
  dt->iMinute = tm.tm_min;
  dt->iSecond = tm.tm_sec;
  dt->iMillisecond = (int32_t)(t.tv_nsec / 1000000);
}

int zel_get_datetime(zel_datetime_t *dt) {
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  to_datetime(now, dt);
  return 1;
}

// This host's SOE stamps would be milliseconds since the epoch, as a 64-bit integer.
int zel_timestamp_to_datetime(const void *stamp, zel_datetime_t *dt) {
  int64_t ms;
  memcpy(&ms, stamp, sizeof ms);
  struct timespec t = {(time_t)(ms / 1000), (long)(ms % 1000) * 1000000};
  to_datetime(t, dt);
  return 1;
}

zel_attr_t *zel_task_get_attr_pro(void *taskRec, unsigned char index) {
  size_t count = sizeof host.attrs / sizeof host.attrs[0];
  return taskRec == &host.task && index < count ? &host.attrs[index] : NULL;
}

// --- real-time database and command queue (zelmdi.h) ------------------------------------

#define DEFINE_POINT_FAMILY(F, POINTS)                                                 \
  int zel_##F##_ext_count(zel_task_t task) {                                           \
    return task == TASK ? (int)(sizeof POINTS / sizeof POINTS[0]) : 0;                 \
  }                                                                                    \
  void *zel_##F##_ext_iter(zel_task_t task, int index) {                               \
    return task == TASK && index >= 0 && index < zel_##F##_ext_count(task)             \
               ? (void *)&POINTS[index]                                                \
               : NULL;                                                                 \
  }                                                                                    \
  int zel_##F##_ext_get_appno(void *point) { return ((const point_t *)point)->appno; } \
  int zel_##F##_ext_get_int(void *point, int which) {                                  \
    const point_t *p = point;                                                          \
    return which == 1 ? p->group : (which == 2 ? p->order : 0);                        \
  }
DEFINE_POINT_FAMILY(yc, yc_points)
DEFINE_POINT_FAMILY(yx, yx_points)
DEFINE_POINT_FAMILY(yk, yk_points)
DEFINE_POINT_FAMILY(dd, dd_points)
#undef DEFINE_POINT_FAMILY

// The value of application number `appno` among `count` consecutive ones from `first`.
static void *value_at(zel_task_t task, int appno, int first, int count, void *values, size_t size) {
  if (task != TASK || appno < first || appno >= first + count) return NULL;
  return (char *)values + (size_t)(appno - first) * size;
}

void *zel_yc_by_task_appno(zel_task_t task, int appno) {
  return value_at(task, appno, 0, 3, host.yc, sizeof host.yc[0]);
}
void *zel_yx_by_task_appno(zel_task_t task, int appno) {
  return value_at(task, appno, 100, 8, host.yx, sizeof host.yx[0]);
}
void *zel_dd_by_task_appno(zel_task_t task, int appno) {
  return value_at(task, appno, 200, 4, host.dd, sizeof host.dd[0]);
}

// Every value this host holds is valid.
int zel_yc_get_initflag(void *h, uint8_t *flag) {
  *flag = h != NULL;
  return h != NULL;
}
int zel_dd_get_initflag(void *h, uint8_t *flag) { return zel_yc_get_initflag(h, flag); }
int zel_yc_get_float(void *h, float *v) {
  memcpy(v, h, sizeof *v);
  return 1;
}
int zel_dd_get_uint32(void *h, uint32_t *v) {
  memcpy(v, h, sizeof *v);
  return 1;
}
int zel_yx_get_bool(void *h, uint8_t *v) {
  *v = *(const uint8_t *)h;
  return 1;
}

// Numbers equal application numbers on this host.
int zel_yx_no_to_appno(zel_task_t task, int yxNo) { return task == TASK ? yxNo : -1; }
int zel_yk_appno_to_no(zel_task_t task, int appno) { return task == TASK ? appno : -1; }

int zel_yx_chg_has2(int devNo, int cursor) {
  (void)devNo;
  (void)cursor;
  return 0;
}
void *zel_yx_chg_get2(int devNo, int *cursor) {
  (void)devNo;
  (void)cursor;
  return NULL;
}
int zel_yx_soe_has2(int devNo, int cursor) { return zel_yx_chg_has2(devNo, cursor); }
void *zel_yx_soe_get2(int devNo, int *cursor) { return zel_yx_chg_get2(devNo, cursor); }

// The device carries out every command at once: answered, success.
int zel_cmd_put(int devNo, zel_cmd_t *cmd, void *requester) {
  if (devNo != DEVICE) return 0;
  host.command.rec = *cmd;
  host.command.state = ZEL_CMD_STATE_ANSWERED;
  host.command.requester = requester;
  host.command.ack.iResult = 0;
  host.has_command = 1;
  return 1;
}
int zel_cmd_has(int devNo) { return devNo == DEVICE && host.has_command; }
void *zel_cmd_first(int devNo) { return zel_cmd_has(devNo) ? &host.command : NULL; }
void *zel_cmd_next(int devNo, void *cmd) {
  (void)devNo;
  (void)cmd;
  return NULL;
}
int zel_cmd_get_state(void *cmd) { return ((const command_t *)cmd)->state; }
void *zel_cmd_get_ack(void *cmd, void *requester) {
  command_t *c = cmd;
  return c->requester == requester ? &c->ack : NULL;
}

// --- serving the channel -----------------------------------------------------------------

typedef struct {
  zel_protocol_create_fn create;
  zel_protocol_loop_fn loop;
  zel_protocol_reset_fn reset;
  zel_protocol_free_fn free;
} entry_points_t;

static int bind_entry_points(void *lib, entry_points_t *e) {
  // Object to function pointer through memcpy: ISO C has no direct conversion.
  static const char *const names[4] = {"zel_protocol_create", "zel_protocol_loop",
                                       "zel_protocol_reset", "zel_protocol_free"};
  void *sym[4];
  for (int i = 0; i < 4; ++i) {
    sym[i] = dlsym(lib, names[i]);
    if (sym[i] == NULL) {
      fprintf(stderr, "c_host: the driver does not export %s\n", names[i]);
      return 0;
    }
  }
  memcpy(&e->create, &sym[0], sizeof e->create);
  memcpy(&e->loop, &sym[1], sizeof e->loop);
  memcpy(&e->reset, &sym[2], sizeof e->reset);
  memcpy(&e->free, &sym[3], sizeof e->free);
  return 1;
}

static void set_up_station(void) {
  host.task.pTask = TASK;
  snprintf(host.task.szName, sizeof host.task.szName, "station");
  host.device.devNo = DEVICE;
  host.channel.chanNo = CHANNEL;
  snprintf(host.attrs[0].szName, sizeof host.attrs[0].szName, "YkLifeCycle");
  host.attrs[0].iValue = 60;
  snprintf(host.attrs[1].szName, sizeof host.attrs[1].szName, "YkRespTimeout");
  host.attrs[1].iValue = 10;
  const float yc[3] = {100.7f, -1.2f, 4095.0f};
  memcpy(host.yc, yc, sizeof yc);
  for (int i = 0; i < 8; ++i) host.yx[i] = i % 2 == 0;
  for (int i = 0; i < 4; ++i) host.dd[i] = 1000u * (uint32_t)(i + 1);
}

// Reads what stdin has within one tick. Returns 0 at the end of the input.
static int read_input(void) {
  struct pollfd in = {STDIN_FILENO, POLLIN, 0};
  if (poll(&in, 1, TICK_MS) <= 0 || host.rx_len == RX_SIZE) return 1;
  ssize_t n = read(STDIN_FILENO, host.rx + host.rx_len, (size_t)(RX_SIZE - host.rx_len));
  if (n <= 0) return 0;
  host.rx_len += (int)n;
  return 1;
}

static void serve(const entry_points_t *e, zel_protocol_t *h) {
  while (read_input()) e->loop(h);
  for (int i = 0; i < DRAIN_PASSES || host.rx_len > 0; ++i) e->loop(h);
}

static int run(const char *driver) {
  set_up_station();
  void *lib = dlopen(driver, RTLD_NOW | RTLD_LOCAL);
  if (lib == NULL) {
    fprintf(stderr, "c_host: %s\n", dlerror());
    return 1;
  }
  entry_points_t e;
  int status = 1;
  if (bind_entry_points(lib, &e)) {
    zel_protocol_t *h = e.create(&host.task, &host.device, &host.channel);
    if (h != NULL) {
      serve(&e, h);
      e.free(h);
      status = 0;
    } else {
      fprintf(stderr, "c_host: the driver refused the station\n");
    }
  }
  dlclose(lib);
  return status;
}

int main(int argc, char **argv) {
  const char *arg = argc > 1 ? argv[1] : "";
  if (strcmp(arg, "--version") == 0) {
    printf("c_host %s (driver %s.%s)\n", KZ_PROJECT_VERSION, KZ_S_VERSION_MAJOR,
           KZ_S_VERSION_BUILD);
    return 0;
  }
  if (strcmp(arg, "--help") == 0 || argc > 2) {
    printf(
        "usage: c_host [--version | --help] [DRIVER.so]\n"
        "Serves one channel: requests on stdin, replies on stdout, log on stderr.\n"
        "DRIVER.so defaults to %s\n",
        KZ_S_DRIVER);
    return argc > 2 ? 2 : 0;
  }
  host.gbk = iconv_open("UTF-8", "GBK");
  int status = run(argc > 1 ? argv[1] : KZ_S_DRIVER);
  if (host.gbk != (iconv_t)-1) iconv_close(host.gbk);
  return status;
}
