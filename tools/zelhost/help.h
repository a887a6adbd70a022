// SPDX-License-Identifier: MIT
// The text of zelhost --help, laid out like a manual page.
#ifndef ZELHOST_HELP_H
#define ZELHOST_HELP_H

namespace zelhost {

inline constexpr const char *kHelpDescription = R"(NAME
  zelhost - run the outstation driver on a serial or TCP channel from a station file

SYNOPSIS
  zelhost [OPTIONS] [STATION.toml]

DESCRIPTION
  Makes this machine an outstation. zelhost reads the station file, builds the host
  platform's point database from it, loads the driver library with dlopen (its four
  entry points zel_protocol_create, _loop, _reset and _free), creates one driver
  instance per channel and serves each channel's link until SIGINT or SIGTERM.
  Without STATION it serves the example station installed beside the program
  (share/kz_s/examples/station.toml), listening on 127.0.0.1:20480.

  A station file may hold many outstations ([[outstation]], count). Each channel's
  scheduling pass runs whenever bytes arrive and, while its link is up, on a steady
  tick (tick_ms, default 10 ms); --threads worker threads serve the channels, each
  channel always on the same one. A simulated plant keeps the station alive: telemetry
  moves, teleindication changes (with SOE records), counters grow, and a device
  answers telecontrol commands; [simulation] enabled = false makes it static.)";

inline constexpr const char *kHelpFooter = R"(OUTPUT
  Log lines:     YYYY-MM-DD HH:MM:SS.mmm LEVEL chan=N text   (the driver's texts in UTF-8)
  Monitor lines: YYYY-MM-DD HH:MM:SS.mmm chan=N rx|tx EB 90 ... | description
  A status line per channel every --status-interval seconds: link, link status read
  back from the driver (iCommOk, iLastActiveSec), frames in and out, errors.
  A tcp-server channel prints "listening on ADDRESS:PORT" on a line of its own.

TRANSPORTS
  tcp-server  address (default 127.0.0.1), port; one master at a time, a second one
              is refused with a log line; the channel is open while a master is connected.
  tcp-client  address, port, reconnect_min_ms, reconnect_max_ms; reconnects with back-off.
  serial      path, baud, data_bits, parity (none, even, odd), stop_bits (1, 2).

GATEWAY
  [[source]] entries name Modbus devices (modbus-tcp, modbus-rtu), each polled on a
  thread of its own; a point with source = "NAME" takes its value from the device, a
  telecontrol point writes to it and confirms what the device answers. While a
  device does not answer, its points read as not valid. [event_store] path = FILE
  keeps the change and SOE records not yet taken across a restart (SQLite).

RESETS
  reason 0    the master disconnects or the serial port closes
  reason 1    WaitSec seconds without a good frame (TCP: the connection is dropped),
              repeated every ResetInterval seconds while the silence lasts
  reason 2    SIGHUP

SIGNALS
  SIGHUP reloads (reset reason 2) every channel; SIGINT and SIGTERM free every
  driver instance and end the program.

EXIT STATUS
  0 after SIGINT or SIGTERM, or when --check passes; 1 when start-up fails (driver,
  instance, port, event store, registers a device refuses); 2 for a bad station file
  or bad options.

FILES
  The station file format is described in the README and in the example station.)";

}  // namespace zelhost

#endif  // ZELHOST_HELP_H
