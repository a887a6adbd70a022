// SPDX-License-Identifier: MIT
// A minimal host: it loads the driver with dlopen and serves one channel from standard
// input to standard output. Request bytes read from stdin reach the driver as the
// channel's received bytes; every frame the driver sends is written to stdout, as is.
// Log lines and the message monitor go to stderr, in UTF-8.
//
// The host services are the stand-in platform's (libzelsys, libzelmdi, set up through
// standin/host.h), holding a small station: task "station" (handle 1), device 1,
// channel 1, telemetry group 3 (three values), teleindication group 0 (eight states) and
// energy group 0 (four counters). A host of its own defines the zel_* functions instead.
//
// The host runs one scheduling pass whenever input arrives and otherwise every 10 ms.
// When the input ends it runs the passes the driver needs to answer what it still holds,
// frees the instance and exits: `minimal_host < requests > replies` answers a batch.
//
// Usage: minimal_host [--version | --help] [DRIVER.so]
#include <dlfcn.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <kz_s/kz_s.h>
#include <standin/host.h>
#include <zel/zel_protocol.h>

#ifndef KZ_PROJECT_VERSION
#error "KZ_PROJECT_VERSION: define it to the version of the installed kz_s"
#endif
#ifndef KZ_S_DRIVER
#error "KZ_S_DRIVER: define it to the path of the installed libkz_s.so"
#endif

namespace {

constexpr zel_task_t kTask = 1;
constexpr int kDevice = 1;
constexpr int kChannel = 1;
constexpr int kTickMs = 10;
// After the input ends: the driver handles one frame, or drops one bad byte, a pass, and
// holds at most 1024 bytes.
constexpr int kDrainPasses = 1024;

struct EntryPoints {
  zel_protocol_create_fn create;
  zel_protocol_loop_fn loop;
  zel_protocol_reset_fn reset;
  zel_protocol_free_fn free;
};

struct Station {
  zel_task_rec_t *task;
  zel_dev_rec_t *device;
  zel_chan_rec_t *channel;
};

template <typename Fn>
bool bind(void *lib, const char *name, Fn *fn) {
  void *sym = dlsym(lib, name);
  if (sym == nullptr) {
    std::fprintf(stderr, "minimal_host: the driver does not export %s\n", name);
    return false;
  }
  std::memcpy(fn, &sym, sizeof *fn);
  return true;
}

bool bind_entry_points(void *lib, EntryPoints *e) {
  return bind(lib, "zel_protocol_create", &e->create) && bind(lib, "zel_protocol_loop", &e->loop) &&
         bind(lib, "zel_protocol_reset", &e->reset) && bind(lib, "zel_protocol_free", &e->free);
}

Station build_station(standin::Host &host) {
  Station s{host.add_task("station", kTask), host.add_device(kDevice), host.add_channel(kChannel)};
  host.add_attr(kTask, "YkLifeCycle", 60);
  host.add_attr(kTask, "YkRespTimeout", 10);
  const float yc[] = {100.7f, -1.2f, 4095.0f};
  for (int i = 0; i < 3; ++i) {
    host.add_point(kTask, standin::Family::yc, i, 3, i);
    host.set_yc(kTask, i, yc[i]);
  }
  for (int i = 0; i < 8; ++i) {
    host.add_point(kTask, standin::Family::yx, 100 + i, 0, i);
    host.set_yx(kTask, 100 + i, i % 2 == 0);
  }
  for (int i = 0; i < 4; ++i) {
    host.add_point(kTask, standin::Family::dd, 200 + i, 0, i);
    host.set_dd(kTask, 200 + i, 1000u * static_cast<uint32_t>(i + 1));
  }
  return s;
}

void write_hex(const std::vector<uint8_t> &bytes) {
  for (uint8_t b : bytes) std::fprintf(stderr, " %02X", b);
}

// Hands the driver's output to the outside world: frames to stdout, the rest to stderr.
void flush_output(standin::Host &host) {
  for (const auto &frame : host.take_sent(kChannel)) {
    std::fwrite(frame.data(), 1, frame.size(), stdout);
  }
  std::fflush(stdout);
  for (const auto &line : host.take_logs()) {
    std::fprintf(stderr, "%s %s\n", standin::to_string(line.level), line.text.c_str());
  }
  for (const auto &rec : host.take_monitor()) {
    std::fprintf(stderr, "%s", rec.dir == standin::Direction::rx ? "rx" : "tx");
    write_hex(rec.frame);
    std::fprintf(stderr, " | %s\n", rec.desc.c_str());
  }
}

// Reads what stdin has within one tick. Returns false at the end of the input.
bool read_input(standin::Host &host) {
  pollfd in{STDIN_FILENO, POLLIN, 0};
  if (poll(&in, 1, kTickMs) <= 0) return true;
  uint8_t buf[1024];
  ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
  if (n <= 0) return false;
  host.feed(kChannel, std::vector<uint8_t>(buf, buf + n));
  return true;
}

void serve(standin::Host &host, const EntryPoints &e, zel_protocol_t *h) {
  while (read_input(host)) {
    e.loop(h);
    flush_output(host);
  }
  for (int i = 0; i < kDrainPasses || !host.channel(kChannel).rx.empty(); ++i) e.loop(h);
  flush_output(host);
}

int run(const char *driver) {
  standin::Host host;
  Station station = build_station(host);
  void *lib = dlopen(driver, RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) {
    std::fprintf(stderr, "minimal_host: %s\n", dlerror());
    return 1;
  }
  EntryPoints e{};
  int status = 1;
  if (bind_entry_points(lib, &e)) {
    zel_protocol_t *h = e.create(station.task, station.device, station.channel);
    flush_output(host);
    if (h != nullptr) {
      serve(host, e, h);
      e.free(h);
      status = 0;
    } else {
      std::fprintf(stderr, "minimal_host: the driver refused the station\n");
    }
  }
  dlclose(lib);
  return status;
}

}  // namespace

int main(int argc, char **argv) {
  const std::string arg = argc > 1 ? argv[1] : "";
  if (arg == "--version") {
    std::printf("minimal_host %s (driver %s.%s)\n", KZ_PROJECT_VERSION, KZ_S_VERSION_MAJOR,
                KZ_S_VERSION_BUILD);
    return 0;
  }
  if (arg == "--help" || argc > 2) {
    std::printf(
        "usage: minimal_host [--version | --help] [DRIVER.so]\n"
        "Serves one channel: requests on stdin, replies on stdout, log on stderr.\n"
        "DRIVER.so defaults to %s\n",
        KZ_S_DRIVER);
    return argc > 2 ? 2 : 0;
  }
  return run(argc > 1 ? argv[1] : KZ_S_DRIVER);
}
