# SPDX-License-Identifier: MIT
"""The test device modbus_server.py itself: a value its table cannot hold is refused with
nothing stored, so the device goes on answering reads of it; a person at a terminal gets a
prompt and help, a program reading its answers gets the answer lines alone.

Run: modbus_server_test.py [unittest options]. Exits 77 when Debian's pymodbus is missing.
"""
import os
import pty
import select
import subprocess
import sys
import time
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "modbus_server.py")
PYTHON = "/usr/bin/python3"

try:
    import pymodbus.server.async_io  # noqa: F401  what the device needs
    import serial_asyncio  # noqa: F401
    from pymodbus.client import ModbusTcpClient
except ImportError:
    print("Debian's python3-pymodbus and python3-serial-asyncio are not installed",
          file=sys.stderr)
    sys.exit(77)


class Piped:
    """The device with its standard input and output on pipes, as the gateway tests run it."""

    def __init__(self):
        self.proc = subprocess.Popen([PYTHON, SCRIPT, "tcp"], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, text=True)
        self.first = self.proc.stdout.readline().rstrip("\n")

    def ask(self, line):
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()
        return self.proc.stdout.readline().rstrip("\n")

    def close(self):
        self.proc.stdin.close()
        self.proc.wait(10)
        self.proc.stdout.close()


class DeviceTest(unittest.TestCase):
    def setUp(self):
        self.device = Piped()
        self.addCleanup(self.device.close)

    def test_a_value_its_table_cannot_hold_is_refused_and_nothing_stored(self):
        cases = [
            ("set hr 100 -1", "error: -1 does not fit hr: it holds 0 to 65535"),
            ("set ir 7 65536", "error: 65536 does not fit ir: it holds 0 to 65535"),
            ("set co 3 2", "error: 2 does not fit co: it holds 0 or 1"),
            ("set di 4 0 1 -1", "error: -1 does not fit di: it holds 0 or 1"),
            ("set hr 998 1 2 3", "error: address 998 to 1000 outside 0 to 999"),
            ("get hr 1000", "error: address 1000 outside 0 to 999"),
            ("refuse xx 1", "error: no table xx: co, di, hr or ir"),
            ("set hr 5 one", "error: not a number: one"),
        ]
        for command, answer in cases:
            with self.subTest(command=command):
                self.assertEqual(self.device.ask(command), answer)
        self.assertEqual(self.device.ask("get di 4"), "0")  # nothing of the refused run
        self.assertEqual(self.device.ask("get hr 998"), "0")
        self.assertEqual(self.device.ask("set hr 101 0xFFFF 0"), "ok")
        self.assertEqual(self.device.ask("set co 3 1"), "ok")
        # The device still answers reads of the register a refused value was meant for.
        client = ModbusTcpClient("127.0.0.1", port=int(self.device.first.split()[1]))
        self.addCleanup(client.close)
        self.assertTrue(client.connect())
        reply = client.read_holding_registers(100, 2, slave=1)
        self.assertFalse(reply.isError(), reply)
        self.assertEqual(reply.registers, [0, 0xFFFF])

    def test_without_a_terminal_only_answer_lines_come(self):
        self.assertRegex(self.device.first, r"^port \d+$")
        self.assertEqual(self.device.ask("set hr 1 2"), "ok")
        self.assertTrue(self.device.ask("help").startswith("commands: set TABLE ADDRESS"))
        self.assertEqual(self.device.ask("frobnicate"),
                         "error: unknown command frobnicate (help lists them)")


class TerminalTest(unittest.TestCase):
    def test_a_person_at_a_terminal_gets_a_prompt_and_help(self):
        master, slave = pty.openpty()
        proc = subprocess.Popen([PYTHON, SCRIPT, "tcp"], stdin=slave, stdout=slave)
        os.close(slave)
        self.addCleanup(os.close, master)

        def read_until(text, limit=15):
            seen = b""
            end = time.monotonic() + limit
            while text not in seen and time.monotonic() < end:
                if select.select([master], [], [], 0.1)[0]:
                    seen += os.read(master, 4096)
            return seen.decode()

        greeting = read_until(b"> ")
        self.assertIn("help lists the commands", greeting)
        os.write(master, b"help\n")
        self.assertIn("commands: set TABLE ADDRESS VALUE...", read_until(b"\r\n> "))
        os.write(master, b"quit\n")
        self.assertEqual(proc.wait(10), 0)


if __name__ == "__main__":
    unittest.main()
