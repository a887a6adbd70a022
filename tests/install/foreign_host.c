// SPDX-License-Identifier: MIT
// A host of its own, in plain C, written from the host interface headers alone. It
// defines every zel_* function a driver may call (a minimal in-memory host: channel bytes,
// monitor, log, clocks, task attributes, one yc, yx, yk and dd point), exports them from
// the executable (-rdynamic) so that they take precedence over the stand-in libraries the
// installed driver names as dependencies, loads the installed libkz_s.so with dlopen and
// checks byte for byte what such a host sees: creation and its log line, a time-sync and
// an empty-reply exchange with their monitor records, a reload reset, and release.
//
// Usage: foreign_host <installed libkz_s.so>
//
// The zel_* functions take no context argument, so the host's state is one file-local
// record. Texts from the driver are GBK bytes and are compared as such.
#include <dlfcn.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <zel/zel_protocol.h>
#include <zel/zelmdi.h>
#include <zel/zelsys.h>

// TASK_HANDLE is the one task the database functions answer for. CHAN_NO and DEV_NO show up in the
// expected log lines (chanNo=3, device number 7), so a change here needs the same change in those
// texts. The MAX_ values bound the fixed arrays in the host record.
enum {
  TASK_HANDLE = 0x1234,
  CHAN_NO = 3,
  DEV_NO = 7,
  HOST_SEC = 1000,
  MAX_BYTES = 1024,
  MAX_RECORDS = 8,
  MAX_LINES = 64,
  TEXT_SIZE = 512,
};

enum level { LEVEL_DEBUG, LEVEL_INFO, LEVEL_WARN, LEVEL_ERROR };
// The order is shared with the initialiser of the points in set_up_host, which fills them by
// position. FAMILIES comes last so that it equals the number of families.
enum family { YC, YX, YK, DD, FAMILIES };

// Only the first len bytes count; copy_bytes keeps len between 0 and MAX_BYTES.
typedef struct {
  int len;
  uint8_t bytes[MAX_BYTES];
} bytes_t;

// chanRec holds the pointer exactly as the driver passed it, so that check_exchange can test that
// it is the host's own channel record.
typedef struct {
  int tx;  // 0: received frame, 1: sent frame
  void *chanRec;
  char desc[TEXT_SIZE];
  bytes_t frame;
} monitor_record_t;

typedef struct {
  enum level level;
  char text[TEXT_SIZE];
} log_line_t;

typedef struct {
  int appno;
  int group;
  int order;
} point_t;

// Shared by the zel_* functions, which the driver calls, and by the checks, which read what those
// calls left behind. set_up_host fills it once; clear_records empties the records between steps,
// but commands_put runs on over the whole program.
static struct {
  zel_task_rec_t task;
  zel_dev_rec_t dev;
  zel_chan_rec_t chan;
  zel_attr_t attrs[2];
  point_t points[FAMILIES];
  float yc_value;
  uint32_t dd_value;
  uint8_t yx_state;
  bytes_t rx;  // bytes waiting for zel_protocol_getbuf
  bytes_t sent[MAX_RECORDS];
  int sent_count;
  monitor_record_t monitor[MAX_RECORDS];
  int monitor_count;
  log_line_t logs[MAX_LINES];
  int log_count;
  int commands_put;
} host;

// --- general services (zelsys.h) --------------------------------------------------------

int zel_protocol_getbuf(zel_protocol_t *h, uint8_t *dst, int room) {
  (void)h;
  // Hands over at most room bytes and moves the rest to the front, so repeated calls drain the
  // queue in order. With 14 bytes waiting and room for 10, the first call returns 10, the next 4,
  // and the one after that 0. The two ranges may overlap, hence memmove.
  int n = host.rx.len < room ? host.rx.len : room;
  if (n <= 0) return 0;
  memcpy(dst, host.rx.bytes, (size_t)n);
  memmove(host.rx.bytes, host.rx.bytes + n, (size_t)(host.rx.len - n));
  host.rx.len -= n;
  return n;
}

static void copy_bytes(bytes_t *to, const uint8_t *from, int len) {
  // A negative length becomes 0 and one above MAX_BYTES is cut to it. With nothing to copy, the
  // source pointer is not read.
  to->len = len < 0 ? 0 : (len > MAX_BYTES ? MAX_BYTES : len);
  if (to->len > 0) memcpy(to->bytes, from, (size_t)to->len);
}

int zel_protocol_putbuf(zel_protocol_t *h, const uint8_t *frame, int len) {
  (void)h;
  // A frame beyond MAX_RECORDS is not kept, yet the driver is still told that all len bytes went
  // out.
  if (host.sent_count < MAX_RECORDS) copy_bytes(&host.sent[host.sent_count++], frame, len);
  return len;
}

// Open is decided by address: the channel record handed over at creation counts as open, a copy of
// it would not.
int zel_channel_isopen(void *chanRec) { return chanRec == &host.chan; }

// Common to both directions, so received and sent frames share one array and their relative order
// can be checked. Returns 0 once the array is full; a null description is stored as empty text.
static int put_monitor(int tx, void *chanRec, const char *desc, const uint8_t *frame, int len) {
  if (host.monitor_count >= MAX_RECORDS) return 0;
  monitor_record_t *r = &host.monitor[host.monitor_count++];
  r->tx = tx;
  r->chanRec = chanRec;
  snprintf(r->desc, sizeof r->desc, "%s", desc != NULL ? desc : "");
  copy_bytes(&r->frame, frame, len);
  return 1;
}

int zel_msg_put_rx(void *chanRec, const char *desc, const uint8_t *frame, int len) {
  return put_monitor(0, chanRec, desc, frame, len);
}

int zel_msg_put_tx(void *chanRec, const char *desc, const uint8_t *frame, int len) {
  return put_monitor(1, chanRec, desc, frame, len);
}

// The text is formatted at once, because args is valid only during the driver's call. Lines beyond
// MAX_LINES are dropped, and longer texts are cut to TEXT_SIZE - 1 bytes.
static void put_log(enum level level, const char *fmt, va_list args) {
  if (host.log_count >= MAX_LINES) return;
  log_line_t *line = &host.logs[host.log_count++];
  line->level = level;
  vsnprintf(line->text, sizeof line->text, fmt, args);
}

// A variadic function cannot pass its "..." on directly, so each generated function turns it into
// a va_list for put_log.
#define DEFINE_LOG(name, level)     \
  void name(const char *fmt, ...) { \
    va_list args;                   \
    va_start(args, fmt);            \
    put_log(level, fmt, args);      \
    va_end(args);                   \
  }
DEFINE_LOG(zel_log_debug, LEVEL_DEBUG)
DEFINE_LOG(zel_log_info, LEVEL_INFO)
DEFINE_LOG(zel_log_warn, LEVEL_WARN)
DEFINE_LOG(zel_log_error, LEVEL_ERROR)
#undef DEFINE_LOG

int zel_get_sec(void) { return HOST_SEC; }

// 2026-03-05 14:07:09.000; the spare word is the host's own and must not reach the line.
int zel_get_datetime(zel_datetime_t *dt) {
  // The 99 sits in the spare fourth word, between day and hour. The expected time-sync reply
  // carries 1A 03 05 0E 07 09, that is 26, 3, 5, 14, 7, 9, so a driver that sent the spare word
  // would fail the byte comparison.
  const zel_datetime_t now = {2026, 3, 5, 99, 14, 7, 9, 0};
  *dt = now;
  return 1;
}

int zel_timestamp_to_datetime(const void *stamp, zel_datetime_t *dt) {
  (void)stamp;
  // Whatever the stamp, the answer is the same fixed date and time.
  return zel_get_datetime(dt);
}

zel_attr_t *zel_task_get_attr_pro(void *taskRec, unsigned char index) {
  size_t count = sizeof host.attrs / sizeof host.attrs[0];
  // Indexes 0 and 1 give the two attributes. From index 2 on, or for another task record, the
  // answer is NULL.
  return taskRec == &host.task && index < count ? &host.attrs[index] : NULL;
}

// --- real-time database and command queue (zelmdi.h) ------------------------------------

// One configured point per family, at index 0.
#define DEFINE_POINT_FAMILY(F, FAMILY)                                           \
  int zel_##F##_ext_count(zel_task_t task) { return task == TASK_HANDLE; }       \
  void *zel_##F##_ext_iter(zel_task_t task, int index) {                         \
    return task == TASK_HANDLE && index == 0 ? &host.points[FAMILY] : NULL;      \
  }                                                                              \
  int zel_##F##_ext_get_appno(void *point) { return ((point_t *)point)->appno; } \
  int zel_##F##_ext_get_int(void *point, int which) {                            \
    const point_t *p = point;                                                    \
    return which == 1 ? p->group : (which == 2 ? p->order : 0);                  \
  }
// Each use defines the count, iteration, appno and integer functions of one family. In the integer
// function, which 1 selects the group, 2 the order, and other values give 0.
DEFINE_POINT_FAMILY(yc, YC)
DEFINE_POINT_FAMILY(yx, YX)
DEFINE_POINT_FAMILY(yk, YK)
DEFINE_POINT_FAMILY(dd, DD)
#undef DEFINE_POINT_FAMILY

static void *value_of(zel_task_t task, int appno, enum family f, void *value) {
  // Each family has one point, so a lookup succeeds only for that point's appno; the handle
  // returned is the address of the value itself.
  return task == TASK_HANDLE && appno == host.points[f].appno ? value : NULL;
}

void *zel_yc_by_task_appno(zel_task_t task, int appno) {
  return value_of(task, appno, YC, &host.yc_value);
}
void *zel_yx_by_task_appno(zel_task_t task, int appno) {
  return value_of(task, appno, YX, &host.yx_state);
}
void *zel_dd_by_task_appno(zel_task_t task, int appno) {
  return value_of(task, appno, DD, &host.dd_value);
}

// A point counts as initialised exactly when its lookup found something, so a NULL handle is
// accepted here and gives flag 0.
int zel_yc_get_initflag(void *h, uint8_t *flag) {
  *flag = h != NULL;
  return h != NULL;
}
int zel_dd_get_initflag(void *h, uint8_t *flag) { return zel_yc_get_initflag(h, flag); }
// The handle is read as a float directly, so it must be a non-null one from zel_yc_by_task_appno;
// the dd and yx readers below rely on their own lookups in the same way.
int zel_yc_get_float(void *h, float *v) {
  *v = *(float *)h;
  return 1;
}
int zel_dd_get_uint32(void *h, uint32_t *v) {
  *v = *(uint32_t *)h;
  return 1;
}
int zel_yx_get_bool(void *h, uint8_t *v) {
  *v = *(uint8_t *)h;
  return 1;
}

// Numbers and appnos are the same in this host; another task gives -1.
int zel_yx_no_to_appno(zel_task_t task, int yxNo) { return task == TASK_HANDLE ? yxNo : -1; }
int zel_yk_appno_to_no(zel_task_t task, int appno) { return task == TASK_HANDLE ? appno : -1; }

// Both queues are empty.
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

// Commands are counted and never answered.
int zel_cmd_put(int devNo, zel_cmd_t *cmd, void *requester) {
  (void)devNo;
  (void)cmd;
  (void)requester;
  // run checks at the end that this is still 0, as neither exchange should queue a command.
  ++host.commands_put;
  return 1;
}
int zel_cmd_has(int devNo) {
  (void)devNo;
  return 0;
}
void *zel_cmd_first(int devNo) {
  (void)devNo;
  return NULL;
}
void *zel_cmd_next(int devNo, void *cmd) {
  (void)devNo;
  (void)cmd;
  return NULL;
}
int zel_cmd_get_state(void *cmd) {
  (void)cmd;
  return 0;
}
void *zel_cmd_get_ack(void *cmd, void *requester) {
  (void)cmd;
  (void)requester;
  return NULL;
}

// --- checks -------------------------------------------------------------------------------

static int failures;

// A failed check is printed and counted but does not stop the program, so one run reports them
// together; the count decides the exit status.
static void check(int ok, const char *what) {
  printf("%s %s\n", ok ? "ok  " : "FAIL", what);
  if (!ok) ++failures;
}

static void print_hex(const char *label, const uint8_t *bytes, int len) {
  printf("  %s:", label);
  for (int i = 0; i < len; ++i) printf(" %02X", bytes[i]);
  printf("\n");
}

static void check_bytes(const char *what, const bytes_t *want, const uint8_t *got, int len) {
  // Lengths are compared first, so memcmp never reads past the shorter of the two.
  int ok = len == want->len && memcmp(got, want->bytes, (size_t)len) == 0;
  check(ok, what);
  if (!ok) {
    print_hex("want", want->bytes, want->len);
    print_hex("got ", got, len);
  }
}

// Compares without the terminating zero. Going through check_bytes makes a mismatch print as hex,
// which stays readable on a terminal that does not use GBK.
static void check_text(const char *what, const char *want, const char *got) {
  bytes_t w;
  copy_bytes(&w, (const uint8_t *)want, (int)strlen(want));
  check_bytes(what, &w, (const uint8_t *)got, (int)strlen(got));
}

// "EB 90 04 00" to bytes.
static bytes_t hex(const char *text) {
  bytes_t b = {0, {0}};
  unsigned v;
  int used;
  // %n stores how many characters were consumed, the skipped blank included, and does not count
  // towards the result of sscanf. For "EB 90" the first step uses 2 characters and the second 3.
  // The loop stops at the end of the text or at the first thing that is not hex.
  while (b.len < MAX_BYTES && sscanf(text, " %2x%n", &v, &used) == 1) {
    b.bytes[b.len++] = (uint8_t)v;
    text += used;
  }
  return b;
}

// The line of that level equal to `want`, as the driver formatted it.
static void check_log_line(const char *what, enum level level, const char *want) {
  // The line may stand anywhere among those recorded, so further log lines from the driver do not
  // fail the check. If none matches, all recorded lines are dumped as hex.
  for (int i = 0; i < host.log_count; ++i) {
    if (host.logs[i].level == level && strcmp(host.logs[i].text, want) == 0) {
      check(1, what);
      return;
    }
  }
  check(0, what);
  printf("  no such line among the %d written; they were:\n", host.log_count);
  for (int i = 0; i < host.log_count; ++i) {
    print_hex("line", (const uint8_t *)host.logs[i].text, (int)strlen(host.logs[i].text));
  }
}

// Resetting the counts is enough, since entries at or beyond a count are not read. Waiting receive
// bytes and commands_put are left alone.
static void clear_records(void) {
  host.sent_count = 0;
  host.monitor_count = 0;
  host.log_count = 0;
}

typedef struct {
  const char *what;
  const char *request;
  const char *reply;
  const char *request_desc;  // GBK
  const char *reply_desc;    // GBK
} exchange_t;

// In each frame the length field counts the bytes from itself up to the checksum, which is their
// sum, low byte first. The time-sync request has length 0A and sum 0A + A0 + 01 = AB, stored as AB
// 00; the empty reply has 05 + A1 + 01 = A7.
static const exchange_t exchanges[] = {
    // Time synchronisation from address 1: answered with the host's date and time.
    {"time-sync", "EB 90 0A 00 A0 01 00 00 00 00 00 00 AB 00",
     "EB 90 0B 00 A0 01 00 1A 03 05 0E 07 09 EC 00", "\xB6\xD4\xCA\xB1" /* 对时 */,
     "\xB6\xD4\xCA\xB1\xB7\xB5\xD0\xA3" /* 对时返校 */},
    // Time measurement: no reply of its own, so the empty reply echoing its code.
    {"empty reply", "EB 90 04 00 A1 01 A6 00", "EB 90 05 00 A1 01 00 A7 00",
     "\xB2\xE2\xCA\xB1" /* 测时 */,
     /* 不能解析类型，以空报文响应 */
     "\xB2\xBB\xC4\xDC\xBD\xE2\xCE\xF6\xC0\xE0\xD0\xCD\xA3\xAC\xD2\xD4\xBF\xD5\xB1\xA8\xCE\xC4"
     "\xCF\xEC\xD3\xA6"},
};

static void check_exchange(zel_protocol_loop_fn loop, zel_protocol_t *h, const exchange_t *x) {
  char what[128];
  bytes_t request = hex(x->request);
  bytes_t reply = hex(x->reply);
  clear_records();
  // Replaces the whole receive buffer, so bytes left over from an earlier exchange cannot reach
  // this one.
  copy_bytes(&host.rx, request.bytes, request.len);
  snprintf(what, sizeof what, "%s: the pass returns 1", x->what);
  check(loop(h) == 1, what);
  snprintf(what, sizeof what, "%s: one frame sent", x->what);
  check(host.sent_count == 1, what);
  // The checks below read the first sent frame and the first two monitor records, so without them
  // the exchange ends here. The extra failure also covers the case where only a monitor record is
  // absent.
  if (host.sent_count < 1 || host.monitor_count < 2) {
    printf("  %d frames sent, %d monitor records\n", host.sent_count, host.monitor_count);
    ++failures;
    return;
  }
  snprintf(what, sizeof what, "%s: reply frame", x->what);
  check_bytes(what, &reply, host.sent[0].bytes, host.sent[0].len);
  const monitor_record_t *rx = &host.monitor[0];
  const monitor_record_t *tx = &host.monitor[1];
  snprintf(what, sizeof what, "%s: monitor records received, then sent", x->what);
  check(!rx->tx && tx->tx && rx->chanRec == &host.chan && tx->chanRec == &host.chan, what);
  snprintf(what, sizeof what, "%s: request recorded whole", x->what);
  check_bytes(what, &request, rx->frame.bytes, rx->frame.len);
  snprintf(what, sizeof what, "%s: request description (GBK)", x->what);
  check_text(what, x->request_desc, rx->desc);
  snprintf(what, sizeof what, "%s: reply recorded whole", x->what);
  check_bytes(what, &reply, tx->frame.bytes, tx->frame.len);
  snprintf(what, sizeof what, "%s: reply description (GBK)", x->what);
  check_text(what, x->reply_desc, tx->desc);
  snprintf(what, sizeof what, "%s: link status 1", x->what);
  // Creation left the link status at 0, so this shows that the exchange raised it or kept it
  // raised.
  check(h->iCommOk == 1, what);
}

static void set_up_host(void) {
  memset(&host, 0, sizeof host);
  host.task.iTaskNo = 1;
  host.task.pTask = TASK_HANDLE;
  snprintf(host.task.szName, sizeof host.task.szName, "station");
  host.dev.devNo = DEV_NO;
  host.chan.chanNo = CHAN_NO;
  // A key no behaviour depends on, then the life cycle the creation line reports.
  snprintf(host.attrs[0].szName, sizeof host.attrs[0].szName, "WaitSec");
  host.attrs[0].iValue = 5;
  snprintf(host.attrs[1].szName, sizeof host.attrs[1].szName, "YkLifeCycle");
  // The 30 reappears as "= 30 s" in the log line that check_creation expects.
  host.attrs[1].iValue = 30;
  // Each entry is appno, group, order, in the order YC, YX, YK, DD. The appnos differ between
  // families, so a lookup in the wrong family finds nothing.
  const point_t points[FAMILIES] = {{1, 0, 0}, {2, 0, 0}, {3, 0, 1}, {4, 0, 0}};
  memcpy(host.points, points, sizeof points);
  host.yc_value = 1.5f;
  host.dd_value = 42;
  host.yx_state = 1;
}

typedef struct {
  zel_protocol_create_fn create;
  zel_protocol_loop_fn loop;
  zel_protocol_reset_fn reset;
  zel_protocol_free_fn free;
} entry_points_t;

// All four symbols must be present: if one is absent the result is 0 and the structure stays
// unfilled. The positions in sym must match the copies below.
static int load(void *lib, entry_points_t *e) {
  // Object to function pointer through memcpy: ISO C has no direct conversion.
  void *sym[4] = {dlsym(lib, "zel_protocol_create"), dlsym(lib, "zel_protocol_loop"),
                  dlsym(lib, "zel_protocol_reset"), dlsym(lib, "zel_protocol_free")};
  for (int i = 0; i < 4; ++i) {
    if (sym[i] == NULL) return 0;
  }
  memcpy(&e->create, &sym[0], sizeof e->create);
  memcpy(&e->loop, &sym[1], sizeof e->loop);
  memcpy(&e->reset, &sym[2], sizeof e->reset);
  memcpy(&e->free, &sym[3], sizeof e->free);
  return 1;
}

// Runs before the first exchange, as link status 0 and the creation log line hold only until a
// pass changes the one and clear_records drops the other.
static void check_creation(const zel_protocol_t *h) {
  check(h->pTaskRec == &host.task && h->pDevRec == &host.dev && h->pChanRec == &host.chan,
        "creation: the handle keeps the host's records");
  check(h->pChan != NULL, "creation: the handle has an instance");
  check(strcmp(h->szVersion, "3.2.6.7") == 0, "creation: version text 3.2.6.7");
  check(h->iCommOk == 0, "creation: link status 0");
  check(h->iLastActiveSec == HOST_SEC, "creation: last activity at the host's seconds");
  // station,chanNo=3,kz_s,特征参数,设备号=7,遥控命令生命周期 = 30 s
  check_log_line("creation: debug line of the life cycle (GBK)", LEVEL_DEBUG,
                 "station,chanNo=3,kz_s,\xCC\xD8\xD5\xF7\xB2\xCE\xCA\xFD,"
                 "\xC9\xE8\xB1\xB8\xBA\xC5=7,"
                 "\xD2\xA3\xBF\xD8\xC3\xFC\xC1\xEE\xC9\xFA\xC3\xFC\xD6\xDC\xC6\xDA = 30 s");
}

static void run(const entry_points_t *e) {
  zel_protocol_t *h = e->create(&host.task, &host.dev, &host.chan);
  check(h != NULL, "creation: zel_protocol_create returns a handle");
  if (h == NULL) {
    printf("  the driver refused this host's configuration, or its core is not built yet\n");
    // No handle means nothing to exchange, reset or free; the failure has already been counted.
    return;
  }
  check_creation(h);
  // Both exchanges run on the same handle in table order, so the second one meets whatever state
  // the first left in the driver.
  for (size_t i = 0; i < sizeof exchanges / sizeof exchanges[0]; ++i) {
    check_exchange(e->loop, h, &exchanges[i]);
  }
  // Dropping the earlier lines means that a reload line found below was written by the reset
  // itself.
  clear_records();
  e->reset(h, ZEL_RESET_RELOAD);
  check_log_line("reset: info line of a reload", LEVEL_INFO,
                 "station,chanNo=3, protocol reset, reason:reload.");
  check(h->iCommOk == 0, "reset: link status 0");
  check(host.commands_put == 0, "no command was queued");
  e->free(h);
}

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s <libkz_s.so>\n", argv[0]);
    return 2;
  }
  // The host record is filled before the library is loaded, so even code that runs during loading
  // would find it complete.
  set_up_host();
  // RTLD_NOW resolves the driver's functions at load time, so an undefined one makes dlopen fail
  // here instead of breaking a later call. RTLD_LOCAL keeps the library's own symbols out of the
  // global scope.
  void *lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (lib == NULL) {
    printf("FAIL cannot load %s: %s\n", argv[1], dlerror());
    return 1;
  }
  entry_points_t entry_points;
  if (load(lib, &entry_points)) {
    run(&entry_points);
  } else {
    check(0, "the library exports the four entry points");
  }
  // Must come after run has freed the handle, because the entry points lie inside the library and
  // cannot be called once it is unloaded.
  dlclose(lib);
  if (failures == 0) {
    printf("all checks passed\n");
    return 0;
  }
  printf("%d checks failed\n", failures);
  return 1;
}
