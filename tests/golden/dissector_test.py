# SPDX-License-Identifier: MIT
"""The dissector against the golden frames.

Captures are built from the golden file (TCP on the station's port, split and coalesced
segments, another port for the heuristic, the reference host's user link type), tshark
decodes them with the dissector, and every frame's fields must equal the golden values.

Run: dissector_test.py [unittest options]; KZ_DISSECTOR and KZ_GOLDEN name the files,
KZ_TSHARK the tshark to use (else the one on PATH). Exits 77 when tshark is missing.
"""
import json
import os
import subprocess
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pcap_writer  # noqa: E402
import tshark_fields  # noqa: E402

ERRORS = ("kzs.checksum.bad", "kzs.length.wrong", "kzs.length.impossible", "kzs.incomplete")
TIME_KEYS = ("year", "month", "day", "hour", "minute", "second", "millisecond")


def golden_frames():
    with open(os.environ["KZ_GOLDEN"], encoding="utf-8") as f:
        doc = json.load(f)
    out = []
    for ex in doc["exchanges"]:
        if "request" in ex:
            out.append(ex["request"])
        out.extend(ex["replies"])
    return out


def _times(expected, times):
    for key in TIME_KEYS:
        if any(key in t for t in times):
            expected["kzs.time." + key] = [t[key] for t in times]


def expected_fields(frame):
    """The dissector's fields for a golden frame, from its decoded values."""
    fl, problems = frame["fields"], frame["problems"]
    e = {"kzs.length": [fl["length"]], "kzs.response": [1 if frame["direction"] == "reply" else 0]}
    if fl["length"] < 4:
        e["kzs.length.impossible"] = [""]
        return e
    e.update({"kzs.fc": [fl["code"]], "kzs.addr": [fl["address"]],
              "kzs.checksum.ok": [0 if "checksum" in problems else 1]})
    if "checksum" in problems:
        e["kzs.checksum.bad"] = [""]
    if "length" in problems:
        e["kzs.length.wrong"] = [""]
    for name, field in (("soe_flag", "kzs.soe_flag"), ("group", "kzs.group"),
                        ("number", "kzs.yk.number"), ("action", "kzs.yk.action"),
                        ("result", "kzs.yk.result")):
        if name in fl:
            e[field] = [fl[name]]
    if "time" in fl:
        _times(e, [fl["time"]])
    if "values" in fl:
        e["kzs.yc.value"] = fl["values"]
        e["kzs.yc.position"] = list(range(len(fl["values"])))
    if "changed" in fl:
        e["kzs.yx.group"] = [c["group"] for c in fl["changed"]]
        e["kzs.yx.status"] = [c["status"] for c in fl["changed"]]
    if "status" in fl:
        e["kzs.yx.group"] = list(range(len(fl["status"])))
        e["kzs.yx.status"] = fl["status"]
    if "counters" in fl:
        e["kzs.dd.counter"] = fl["counters"]
    if "events" in fl:
        for key in ("group", "position", "state"):
            e["kzs.soe." + key] = [ev[key] for ev in fl["events"]]
        _times(e, [ev["time"] for ev in fl["events"]])
    return e


def mismatches(frame, actual):
    wanted = expected_fields(frame)
    out = [f"{k}: {actual.get(k)} != {v}" for k, v in wanted.items() if actual.get(k, []) != v]
    out += [f"{k} not expected" for k in ERRORS if k in actual and k not in wanted]
    return out


def chunks(data, sizes):
    out, at, i = [], 0, 0
    while at < len(data):
        out.append(data[at:at + sizes[i % len(sizes)]])
        at += sizes[i % len(sizes)]
        i += 1
    return out


class Dissector(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tshark = TSHARK
        cls.lua = os.environ["KZ_DISSECTOR"]
        cls.golden = golden_frames()
        cls.tmp = tempfile.TemporaryDirectory()

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def decode(self, name, write, *options):
        path = os.path.join(self.tmp.name, name + ".pcap")
        write(path)
        return tshark_fields.frames(tshark_fields.run_tshark(self.tshark, self.lua, path, *options))

    def check(self, golden, decoded):
        """Decoded frames, bytes outside a frame left out, against golden frames in order."""
        decoded = [d for d in decoded if "kzs.skipped" not in d]
        self.assertEqual(len(decoded), len(golden), [g["name"] for g in golden])
        for g, d in zip(golden, decoded):
            with self.subTest(frame=g["name"]):
                self.assertEqual(mismatches(g, d), [])

    def stream(self, is_reply):
        return b"".join(bytes.fromhex(g["hex"]) for g in self.golden
                        if (g["direction"] == "reply") == is_reply)

    def test_frame_per_segment(self):
        segments = [(g["direction"] == "reply", bytes.fromhex(g["hex"])) for g in self.golden]
        got = self.decode("segments", lambda p: pcap_writer.tcp_capture(p, segments))
        self.assertEqual([f for _, f in got if "kzs.skipped" in f], [])
        self.check(self.golden, [f for _, f in got])

    def test_split_and_coalesced_segments(self):
        # Small pieces split every frame over segments; large ones carry several frames.
        for sizes in ((1, 3, 7, 2), (150, 61, 400)):
            with self.subTest(sizes=sizes):
                master = [(False, c) for c in chunks(self.stream(False), sizes)]
                station = [(True, c) for c in chunks(self.stream(True), sizes)]
                mixed = [s for pair in zip(master, station) for s in pair]
                n = min(len(master), len(station))
                mixed += master[n:] + station[n:]
                got = self.decode("chunks", lambda p: pcap_writer.tcp_capture(p, mixed))
                for is_reply in (False, True):
                    self.check([g for g in self.golden if (g["direction"] == "reply") == is_reply],
                               [f for _, f in got if f["kzs.response"] == [int(is_reply)]])

    def test_heuristic_on_another_port(self):
        segments = [(g["direction"] == "reply", bytes.fromhex(g["hex"])) for g in self.golden]
        got = self.decode("heuristic",
                          lambda p: pcap_writer.tcp_capture(p, segments, station_port=30000))
        self.check(self.golden, [f for _, f in got])

    def test_heuristic_leaves_other_streams_alone(self):
        text = [(False, b"GET / HTTP/1.0\r\n\r\n"), (True, b"\xeb\x90\x05\x00not a frame")]
        got = self.decode("other", lambda p: pcap_writer.tcp_capture(p, text, station_port=30001))
        self.assertEqual(got, [])

    def test_corrupted_reply_checksum(self):
        frames = [bytes.fromhex(g["hex"]) for g in self.golden if g["name"] == "telemetry.reply"]
        broken = bytearray(frames[0])
        broken[-1] ^= 0x40
        segments = [(True, bytes(broken) + frames[0])]
        got = [f for _, f in self.decode("corrupted", lambda p: pcap_writer.tcp_capture(p, segments))]
        self.assertEqual(len(got), 2)
        self.assertIn("kzs.checksum.bad", got[0])
        self.assertEqual(got[0]["kzs.checksum.ok"], [0])
        self.assertEqual(got[1]["kzs.checksum.ok"], [1])

    def test_a_good_frame_after_a_broken_one_is_shown(self):
        # Each row: the bytes as they come, in segments; the frames a station takes.
        measure, allyx = "EB 90 04 00 A1 01 A6 00", "EB 90 04 00 A3 01 A8 00"
        rows = [
            ("cut short, then a frame", ["EB 90 04 00 A3", measure], [0xA1]),
            ("a sync pair, then a frame", ["EB 90 " + allyx], [0xA3]),
            ("a frame inside a bad one", ["EB 90 0A 00 A0 01 " + measure + " 00 00"], [0xA1]),
            ("impossible length, then a frame", ["EB 90 FF 7F", allyx], [0xA3]),
        ]
        for name, segments, codes in rows:
            with self.subTest(name):
                got = self.decode("resync", lambda p: pcap_writer.tcp_capture(
                    p, [(False, bytes.fromhex(s)) for s in segments]))
                good = [f["kzs.fc"][0] for _, f in got if f.get("kzs.checksum.ok") == [1]]
                self.assertEqual(good, codes)

    def test_a_frame_the_capture_ends_in_is_flagged(self):
        for tail in ("EB", "EB 90", "EB 90 04 00 A3"):
            with self.subTest(tail=tail):
                segments = [(False, bytes.fromhex("EB 90 04 00 A3 01 A8 00 " + tail))]
                got = self.decode("cut", lambda p: pcap_writer.tcp_capture(p, segments))
                self.assertEqual([n for n, f in got if "kzs.incomplete" in f], [4])

    def test_info_joins_every_frame_of_a_packet(self):
        segments = [(False, bytes.fromhex("EB 90 04 00")),
                    (False, bytes.fromhex("A3 01 A8 00 EB 90 04 00 A1 01 A6 00"))]
        path = os.path.join(self.tmp.name, "info.pcap")
        pcap_writer.tcp_capture(path, segments)
        packets = tshark_fields.run_tshark(self.tshark, self.lua, path, "-e", "_ws.col.Info")
        info = packets[-1]["_source"]["layers"]["_ws.col.Info"][0]
        self.assertEqual(info, "Request All teleindication; Request Time measurement")

    def test_the_direction_is_shown_by_that_name(self):
        segments = [(False, bytes.fromhex("EB 90 04 00 A1 01 A6 00")),
                    (True, bytes.fromhex("EB 90 05 00 A1 01 00 A7 00"))]
        path = os.path.join(self.tmp.name, "direction.pcap")
        pcap_writer.tcp_capture(path, segments)
        text = subprocess.run([self.tshark, "-n", "-2", "-X", "lua_script:" + self.lua, "-r", path,
                               "-O", "kzs", "-V"],
                              check=True, capture_output=True, text=True, timeout=120).stdout
        shown = [line.strip() for line in text.splitlines() if "to master" in line
                 or "to station" in line]
        self.assertEqual(shown, ["[Direction: Master to station]", "[Direction: Station to master]"])

    def test_heuristic_direction_from_the_whole_stream(self):
        # The first request's length (5) fits a reply as well; the telemetry requests that
        # follow tell the sides apart.
        segments = [(False, bytes.fromhex("EB 90 05 00 A1 01 00 A7 00"))]
        segments += [(False, bytes.fromhex("EB 90 05 00 A2 01 03 AB 00"))] * 3
        got = self.decode("direction",
                          lambda p: pcap_writer.tcp_capture(p, segments, station_port=30002))
        self.assertEqual([f["kzs.response"] for _, f in got], [[0]] * 4)

    def test_line_capture_records(self):
        # Received bytes come in pieces of any size; sent frames come whole.
        records = [(False, c) for c in chunks(self.stream(False), (5, 1, 12))]
        records += [(True, bytes.fromhex(g["hex"])) for g in self.golden if g["direction"] == "reply"]
        got = self.decode("line", lambda p: pcap_writer.link_capture(p, records))
        for is_reply in (False, True):
            self.check([g for g in self.golden if (g["direction"] == "reply") == is_reply],
                       [f for _, f in got if f["kzs.response"] == [int(is_reply)]])


if __name__ == "__main__":
    TSHARK = tshark_fields.tshark_or_skip()
    unittest.main()
