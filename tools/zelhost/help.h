// SPDX-License-Identifier: MIT
// The text of zelhost --help around the options. help2man makes the manual page from it:
// the description becomes DESCRIPTION, the usage line SYNOPSIS and the options OPTIONS;
// the manual's other sections (output, transports, gateway, resets, signals, files) are
// in packaging/man/zelhost.h2m.
#ifndef ZELHOST_HELP_H
#define ZELHOST_HELP_H

namespace zelhost {

inline constexpr const char *kHelpDescription =
    R"(zelhost: makes this machine an outstation. It reads the station file, builds the host
platform's point database from it, loads the driver library with dlopen (its four entry
points zel_protocol_create, _loop, _reset and _free), creates one driver instance per
channel and serves each channel's link until SIGINT or SIGTERM. Without STATION it serves
the example station installed beside the program (share/kz_s/examples/station.toml),
listening on 127.0.0.1:20480.

A station file may hold many outstations ([[outstation]], count). Each channel's
scheduling pass runs whenever bytes arrive and, while a telecontrol, a reply or bytes
wait for time, on its tick (tick_ms, default 10 ms); a silent master costs nothing.
--threads worker threads serve the channels, each channel always on the same one. A simulated plant keeps the station alive: telemetry moves,
teleindication changes (with SOE records), counters grow, and a device answers
telecontrol commands; [simulation] enabled = false makes it static. [[source]] entries
make it a gateway to Modbus devices.)";

inline constexpr const char *kHelpFooter =
    R"(Exit status: 0 after SIGINT or SIGTERM, or when --check passes; 1 when start-up fails
(descriptors, driver, instance, port, event store, registers a device refuses, output
file), with --check as when serving; 2 for a bad station file or bad options (an output
path that is refused too).
Output, transports, the gateway, resets, signals and the station file: zelhost(1).)";

}  // namespace zelhost

#endif  // ZELHOST_HELP_H
