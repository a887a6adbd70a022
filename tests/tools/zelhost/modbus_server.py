#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""A Modbus device for the gateway tests, served by pymodbus.

    modbus_server.py tcp [--unit N] [--port N]
                                      serves 127.0.0.1 on the port (default: a free
                                      one), prints "port N"
    modbus_server.py rtu [--unit N]   serves RTU on one end of a pty pair, prints
                                      "path /dev/pts/N", the end for the gateway

Every table (co, di, hr, ir) holds addresses 0 to 999; a read beyond is answered with
exception 02. Commands, one a line on standard input, each answered with a line ("ok",
a value, or "error: ..."); on a terminal each is asked for with a prompt "> ":

    set TABLE ADDRESS VALUE...   store values from ADDRESS on: 0 or 1 in co and di,
                                 0 to 65535 (0x0 to 0xFFFF) in hr and ir; a value the
                                 table cannot hold is refused and nothing is stored
    get TABLE ADDRESS            the stored value
    refuse TABLE ADDRESS         writes to it are answered with exception 02
    flip TABLE ADDRESS COUNT N   co or di: every read of all COUNT bits from ADDRESS on
                                 turns each of them over once it is answered, N times
                                 (0: for ever), so that each read sees them changed
    flipped                      "FLIPS READS": the turns so far and the reads of those
                                 bits since the flip command
    stop                         the device goes away: TCP closes its port and every
                                 connection, RTU stops answering
    start                        the device comes back on the same port or pty
    help                         the commands, on one line
    quit                         (or the end of standard input) ends the server
"""
import argparse
import asyncio
import socket
import logging
import os
import sys
import tty

from pymodbus.datastore import (ModbusSequentialDataBlock, ModbusServerContext,
                                ModbusSlaveContext)
from pymodbus.server.async_io import ModbusSerialServer, ModbusTcpServer
from pymodbus.transaction import ModbusRtuFramer, ModbusSocketFramer

SIZE = 1000
WRITE_CODES = {5, 6, 15, 16}
# What a cell of each table holds: a bit, or a 16-bit register.
LIMITS = {"co": 1, "di": 1, "hr": 0xFFFF, "ir": 0xFFFF}
HELP = ("commands: set TABLE ADDRESS VALUE... | get TABLE ADDRESS | refuse TABLE ADDRESS | "
        "stop | start | help | quit; TABLE: co di (0 or 1), hr ir (0 to 65535); ADDRESS: "
        f"0 to {SIZE - 1}")


class CommandError(Exception):
    """A command that cannot be carried out; nothing of it was done."""


def table_of(word):
    if word not in LIMITS:
        raise CommandError(f"no table {word}: co, di, hr or ir")
    return word


def number(word):
    try:
        return int(word, 0)
    except ValueError:
        raise CommandError(f"not a number: {word}") from None


def cells(address_word, count):
    """The first address of `count` cells, all of them within the table."""
    address = number(address_word)
    if address < 0 or address + count > SIZE:
        last = f" to {address + count - 1}" if count > 1 else ""
        raise CommandError(f"address {address}{last} outside 0 to {SIZE - 1}")
    return address


def values_for(table, words):
    values = [number(w) for w in words]
    top = LIMITS[table]
    for v in values:
        if not 0 <= v <= top:
            holds = "0 or 1" if top == 1 else f"0 to {top}"
            raise CommandError(f"{v} does not fit {table}: it holds {holds}")
    return values


class Device(ModbusSlaveContext):
    """A slave context that refuses writes to chosen addresses."""

    def __init__(self):
        blocks = {t: ModbusSequentialDataBlock(0, [0] * SIZE) for t in ("co", "di", "hr", "ir")}
        super().__init__(zero_mode=True, **blocks)
        self.refused = set()
        self.flip = None  # table, address, count, turns left (negative: for ever)
        self.flips = 0
        self.reads = 0

    def validate(self, fc_as_hex, address, count=1):
        if fc_as_hex in WRITE_CODES:
            table = "co" if fc_as_hex in (5, 15) else "hr"
            if any((table, a) in self.refused for a in range(address, address + count)):
                return False
        return super().validate(fc_as_hex, address, count)

    def block(self, table):
        return self.store[{"co": "c", "di": "d", "hr": "h", "ir": "i"}[table]]

    def getValues(self, fc_as_hex, address, count=1):
        values = super().getValues(fc_as_hex, address, count)
        if self.flip:
            table, first, n, left = self.flip
            if fc_as_hex == {"co": 1, "di": 2}[table] and address <= first and \
                    address + count >= first + n:
                self.reads += 1
                if left != 0:
                    block = self.block(table)
                    block.setValues(first, [0 if v else 1 for v in block.getValues(first, n)])
                    self.flips += 1
                    self.flip = (table, first, n, left - 1)
        return values


class Relay:
    """Two pty pairs joined master to master: the server opens one slave end, the gateway
    the other. While stopped, bytes from the gateway are dropped: the device is silent."""

    def __init__(self, loop):
        self.loop = loop
        self.gw_master, gw_slave = os.openpty()
        self.dev_master, dev_slave = os.openpty()
        for fd in (gw_slave, dev_slave):
            tty.setraw(fd)
        self.gateway_path = os.ttyname(gw_slave)
        self.device_path = os.ttyname(dev_slave)
        # The slave ends stay open here, so that a side that closes its end does not
        # hang up the pair.
        self.keep = (gw_slave, dev_slave)
        self.running = True
        loop.add_reader(self.gw_master, self.forward, self.gw_master, self.dev_master, True)
        loop.add_reader(self.dev_master, self.forward, self.dev_master, self.gw_master, False)

    def forward(self, src, dst, from_gateway):
        try:
            data = os.read(src, 4096)
        except OSError:
            return
        if self.running or not from_gateway:
            os.write(dst, data)


class Server:
    def __init__(self, args, loop):
        self.args = args
        self.loop = loop
        self.device = Device()
        self.context = ModbusServerContext(slaves={args.unit: self.device}, single=False)
        self.server = None
        self.task = None
        self.holder = None
        self.port = args.port
        self.relay = Relay(loop) if args.kind == "rtu" else None

    async def start(self):
        if self.relay:
            if self.server is None:
                self.server = ModbusSerialServer(self.context, ModbusRtuFramer,
                                                 port=self.relay.device_path, baudrate=19200,
                                                 timeout=0.01)
                await self.server.start()
            self.relay.running = True
            return
        if self.holder is not None:
            self.holder.close()
            self.holder = None
        self.server = ModbusTcpServer(self.context, ModbusSocketFramer,
                                      address=("127.0.0.1", self.port), allow_reuse_address=True)
        self.task = asyncio.ensure_future(self.server.serve_forever())
        await self.server.serving
        self.port = self.server.server.sockets[0].getsockname()[1]

    async def stop(self):
        if self.relay:
            self.relay.running = False
            return
        if self.server is not None:
            await self.server.server_close()
            self.task.cancel()
            self.server = None
            # While away the port stays bound without listening: a connection is refused,
            # and no other program's outgoing connection can take the port meanwhile.
            self.holder = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            self.holder.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            try:
                self.holder.bind(("127.0.0.1", self.port))
            except OSError:
                self.holder.close()
                self.holder = None

    async def command(self, words):
        if not words:
            return "error: empty command"
        verb = words[0]
        if verb == "set" and len(words) >= 4:
            table = table_of(words[1])
            values = values_for(table, words[3:])
            self.device.block(table).setValues(cells(words[2], len(values)), values)
            return "ok"
        if verb == "get" and len(words) == 3:
            table = table_of(words[1])
            return str(int(self.device.block(table).getValues(cells(words[2], 1), 1)[0]))
        if verb == "refuse" and len(words) == 3:
            self.device.refused.add((table_of(words[1]), cells(words[2], 1)))
            return "ok"
        if verb == "flip" and len(words) == 5 and words[1] in ("co", "di"):
            times = int(words[4])
            self.device.flip = (words[1], int(words[2]), int(words[3]), times if times else -1)
            self.device.flips = self.device.reads = 0
            return "ok"
        if verb == "flipped":
            return f"{self.device.flips} {self.device.reads}"
        if verb == "stop":
            await self.stop()
            return "ok"
        if verb == "start":
            await self.start()
            return "ok"
        if verb == "help":
            return HELP
        return "error: unknown command " + " ".join(words) + " (help lists them)"


def say(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


def prompt(interactive):
    """A prompt for a person at a terminal; none for a program reading the answers."""
    if interactive:
        sys.stdout.write("> ")
        sys.stdout.flush()


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("kind", choices=("tcp", "rtu"))
    parser.add_argument("--unit", type=int, default=1)
    parser.add_argument("--port", type=int, default=0)
    args = parser.parse_args()
    # Refused requests and dropped connections are what the tests do on purpose.
    logging.getLogger("pymodbus").setLevel(logging.CRITICAL)
    loop = asyncio.get_running_loop()
    server = Server(args, loop)
    await server.start()
    say(f"path {server.relay.gateway_path}" if server.relay else f"port {server.port}")
    interactive = sys.stdin.isatty()
    if interactive:
        say("help lists the commands")
    reader = asyncio.StreamReader()
    await loop.connect_read_pipe(lambda: asyncio.StreamReaderProtocol(reader), sys.stdin)
    while True:
        prompt(interactive)
        line = await reader.readline()
        if not line or line.strip() == b"quit":
            break
        try:
            say(await server.command(line.decode().split()))
        except (CommandError, ValueError, KeyError, IndexError) as e:
            say(f"error: {e}")
    await server.stop()


if __name__ == "__main__":
    asyncio.run(main())
