# SPDX-License-Identifier: MIT
"""A real session, decoded by the dissector and by the master tool alike.

zelhost serves its example station on a loopback port and captures its line (--pcap);
kzmaster sends a request of every function code over it; tshark decodes the capture with
the dissector, and every frame's fields must equal what `kzmaster --json decode` makes
of the same frame.

Run: session_test.py; KZ_ZELHOST, KZ_KZMASTER, KZ_DISSECTOR name the programs and the
dissector, KZ_TSHARK the tshark to use (else the one on PATH). Exits 77 without tshark.
"""
import json
import os
import queue
import subprocess
import sys
import tempfile
import threading
import unittest

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import dissector_test  # noqa: E402
import tshark_fields  # noqa: E402

TIMEOUT_S = 30  # for every program run; none comes near it

# kzmaster commands of the session, with the exit status each must end with.
COMMANDS = [
    (["sync"], 0),
    (["measure"], 0),
    (["yc", "0"], 0),
    (["allyx"], 0),
    (["dd", "0"], 0),
    (["soe"], 0),
    (["raw", "-c", "EB 90 04 00 A4 01"], 0),
    (["raw", "-c", "EB 90 04 00 A7 01"], 0),
    (["raw", "-c", "EB 90 04 00 A8 01"], 0),
    (["raw", "-c", "EB 90 04 00 A9 01"], 0),
    (["raw", "-c", "EB 90 04 00 AA 01"], 0),
    (["raw", "-c", "EB 90 04 00 42 07"], 0),  # unknown code: the empty reply echoes it
    (["yk", "select", "0", "close", "--execute"], 0),
    (["yk", "select", "1", "open", "--cancel"], 0),
    (["yk", "execute", "1"], 1),  # nothing selected any more: negative
]
LINE_FAILED = (3, 5)  # a connection the host refused while it closed the previous one


def view(d):
    """The master tool's JSON for a frame, as a golden frame (see dissector_test)."""
    f = {k: d[k] for k in ("length", "code", "address", "soe_flag", "group", "number",
                           "action", "result") if k in d}
    strip = lambda t: {k: v for k, v in t.items() if k != "text"}  # noqa: E731
    if "time" in d:
        f["time"] = strip(d["time"])
    if "values" in d:
        f["values"] = [v["raw"] for v in d["values"]]
    if "changed_yx" in d:
        f["changed"] = [{"group": g["group"], "status": g["status"]} for g in d["changed_yx"]]
    if "groups" in d:
        f["status"] = [g["status"] for g in d["groups"]]
    if "counters" in d:
        f["counters"] = [c["value"] for c in d["counters"]]
    if "events" in d:
        f["events"] = [{"time": strip(e["time"]), "group": e["group"],
                        "position": e["position"], "state": e["state"]} for e in d["events"]]
    return {"name": d["frame"], "direction": d["direction"], "fields": f,
            "problems": [p["kind"] for p in d["problems"] if p["severity"] == "error"]}


class Session(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)
        self.kzmaster = os.environ["KZ_KZMASTER"]

    def start_station(self, capture):
        station = subprocess.Popen(
            [os.environ["KZ_ZELHOST"], "--port", "0", "--no-monitor", "--status-interval", "0",
             "--log-level", "warn", "--pcap", capture],
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        self.addCleanup(self.stop_station, station)
        lines = queue.Queue()
        threading.Thread(target=lambda: [lines.put(l) for l in station.stdout], daemon=True).start()
        while True:
            line = lines.get(timeout=TIMEOUT_S)
            if line.startswith("listening on 127.0.0.1:"):
                return station, line.strip().rsplit(":", 1)[1]

    @staticmethod
    def stop_station(station):
        if station.poll() is None:
            station.terminate()
            station.wait(timeout=TIMEOUT_S)
        station.stdout.close()

    def master(self, port, args, status):
        """The frames of one command, (direction, hex) in line order."""
        for _ in range(3):
            r = subprocess.run([self.kzmaster, "--tcp", "127.0.0.1:" + port, "--json", "-v", *args],
                               capture_output=True, text=True, timeout=TIMEOUT_S)
            if r.returncode not in LINE_FAILED or status in LINE_FAILED:
                break
        self.assertEqual(r.returncode, status, (args, r.stdout, r.stderr))
        out = [json.loads(l) for l in r.stdout.splitlines() if l.startswith("{")]
        return [(o["direction"], o["hex"]) for o in out if o.get("type") == "frame"]

    def decode(self, frames, option):
        r = subprocess.run([self.kzmaster, "--json", "decode", option], input="\n".join(frames),
                           capture_output=True, text=True, timeout=TIMEOUT_S)
        self.assertEqual(r.returncode, 0, r.stderr)
        return [view(json.loads(l)) for l in r.stdout.splitlines() if l.startswith("{")]

    def test_dissector_agrees_with_the_master_tool(self):
        capture = os.path.join(self.tmp.name, "session.pcap")
        station, port = self.start_station(capture)
        frames = [f for args, status in COMMANDS for f in self.master(port, args, status)]
        self.stop_station(station)

        decoded = tshark_fields.frames(tshark_fields.run_tshark(TSHARK, os.environ["KZ_DISSECTOR"],
                                                                capture))
        for direction, option, is_reply in (("sent", "--request", 0), ("received", "--reply", 1)):
            expected = self.decode([h for d, h in frames if d == direction], option)
            got = [f for _, f in decoded if f.get("kzs.response") == [is_reply]]
            with self.subTest(direction=direction):
                self.assertEqual(len(got), len(expected))
                for e, g in zip(expected, got):
                    self.assertEqual(dissector_test.mismatches(e, g), [], e["name"])
                codes = {g["kzs.fc"][0] for g in got}
                self.assertLessEqual(set(range(0xA0, 0xAE)), codes)


if __name__ == "__main__":
    TSHARK = tshark_fields.tshark_or_skip()
    unittest.main()
