# SPDX-License-Identifier: MIT
"""The dissector against generated frame-like captures, as the driver is fuzzed.

A seeded generator writes byte streams of good frames, frames with a bad checksum, frames
cut short, impossible lengths, lone sync bytes and noise, splits each direction into
segments of random size and writes them as TCP connections (and as the reference host's
line capture). tshark decodes them with the dissector; then:
- no packet holds a Lua error or a dissector fault;
- per connection and direction, the good frames shown are exactly those a station reading
  the same bytes takes (a bad frame costs one byte, then the search goes on);
- a direction whose bytes end inside a frame has that frame flagged as cut short.

Run: dissector_fuzz.py [unittest options]; KZ_DISSECTOR names the dissector, KZ_TSHARK the
tshark (else the one on PATH); KZ_FUZZ_SEED and KZ_FUZZ_STREAMS change the seed (1) and
the count of connections (300) for longer runs. Exits 77 when tshark is missing.
"""
import os
import random
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pcap_writer  # noqa: E402
import tshark_fields  # noqa: E402

SYNC = b"\xeb\x90"
MAX_LENGTH = 1020
# Lengths a frame of each code has (requests and replies alike); others are any length.
LENGTHS = {0xA0: (10, 11), 0xA2: (5, 54, 56, 58), 0xA3: (4, 199), 0xA5: (5, 70),
           0xA6: (4, 5, 25, 45), 0xAB: (6, 8), 0xAC: (5, 7), 0xAD: (5, 7)}


def frame(length, code, addr, data):
    body = length.to_bytes(2, "little") + bytes([code, addr]) + data
    return SYNC + body + (sum(body) & 0xFFFF).to_bytes(2, "little")


def good_frame(rng):
    code = rng.choice(list(LENGTHS) + [0xA1, 0xA4, 0xA7, 0x42, rng.randrange(256)])
    length = rng.choice(LENGTHS.get(code, (4, 5))) if rng.random() < 0.8 else rng.randrange(4, 64)
    return frame(length, code, rng.choice((0, 1, 0xFF)), rng.randbytes(length - 4))


def piece(rng):
    """One stretch of a stream: mostly frames, then the ways a line goes wrong."""
    kind = rng.random()
    if kind < 0.45:
        return good_frame(rng)
    if kind < 0.6:  # a bad checksum
        f = bytearray(good_frame(rng))
        f[-1 - rng.randrange(2)] ^= 1 << rng.randrange(8)
        return bytes(f)
    if kind < 0.72:  # a frame cut short
        f = good_frame(rng)
        return f[:rng.randrange(1, len(f))]
    if kind < 0.8:  # an impossible length
        length = rng.choice((0, 1, 2, 3, 1021, 4096, 0xFFFF))
        return SYNC + length.to_bytes(2, "little") + rng.randbytes(rng.randrange(0, 6))
    if kind < 0.88:
        return rng.choice((SYNC, b"\xeb", SYNC + SYNC, b"\x90\xeb"))
    return rng.randbytes(rng.randrange(1, 12))


def stream(rng):
    return b"".join(piece(rng) for _ in range(rng.randrange(1, 25)))


def station_reading(data):
    """What a station takes from the bytes: its good frames as (length, code, checksum),
    and whether the bytes end inside a frame (or on a lone first sync byte)."""
    frames, i, n = [], 0, len(data)
    while True:
        j = data.find(SYNC, i)
        if j < 0:
            return frames, n > i and data[-1] == SYNC[0]
        i = j
        if n - i < 4:
            return frames, True
        length = int.from_bytes(data[i + 2:i + 4], "little")
        if length < 4 or length > MAX_LENGTH:
            i += 1
            continue
        if n - i < length + 4:
            return frames, True
        body = data[i + 2:i + 2 + length]
        checksum = int.from_bytes(data[i + 2 + length:i + 4 + length], "little")
        if sum(body) & 0xFFFF == checksum:
            frames.append((length, data[i + 4], checksum))
            i += length + 4
        else:
            i += 1


def segments(rng, data, is_reply):
    out, at = [], 0
    while at < len(data):
        size = rng.choice((1, 2, 3, rng.randrange(1, 40), rng.randrange(1, 300)))
        out.append((is_reply, data[at:at + size]))
        at += size
    return out


def interleave(rng, a, b):
    out = []
    while a or b:
        side = a if (a and (not b or rng.random() < 0.5)) else b
        out.append(side.pop(0))
    return out


def shown(packets, key_of):
    """Per key, the good frames the dissector shows in order, and the count of frames
    flagged as cut short; every Lua error and dissector fault, by packet."""
    frames, cut, faults = {}, {}, []
    for packet in packets:
        layers = packet["_source"]["layers"]
        number = layers["frame"]["frame.number"]
        text = str(layers)
        if "_ws.lua.error" in text or "kzs.internal" in text:
            faults.append(number)
        trees = layers.get("kzs") or []
        for tree in trees if isinstance(trees, list) else [trees]:
            fields = {}
            tshark_fields._walk(tree, fields)
            key = key_of(layers, fields)
            if "kzs.incomplete" in fields:
                cut[key] = cut.get(key, 0) + 1
            if fields.get("kzs.checksum.ok") == [1]:
                frames.setdefault(key, []).append(
                    (fields["kzs.length"][0], fields["kzs.fc"][0], fields["kzs.checksum"][0]))
    return frames, cut, faults


class Fuzz(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.lua = os.environ["KZ_DISSECTOR"]
        cls.seed = int(os.environ.get("KZ_FUZZ_SEED", "1"))
        cls.count = int(os.environ.get("KZ_FUZZ_STREAMS", "300"))
        cls.tmp = tempfile.TemporaryDirectory()

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def decode(self, name, write):
        path = os.path.join(self.tmp.name, name + ".pcap")
        write(path)
        return tshark_fields.run_tshark(TSHARK, self.lua, path)

    def expect(self, streams, frames, cut, faults):
        self.assertEqual(faults, [], "packets with a Lua error or a dissector fault")
        for key, data in streams.items():
            with self.subTest(key=key, seed=self.seed):
                taken, pending = station_reading(data)
                self.assertEqual(frames.get(key, []), taken, data.hex(" "))
                self.assertEqual(cut.get(key, 0), 1 if pending else 0, data.hex(" "))

    def test_tcp_connections(self):
        rng = random.Random(self.seed)
        streams, connections = {}, []
        for i in range(self.count):
            master, station = stream(rng), stream(rng)
            streams[(i, 0)], streams[(i, 1)] = master, station
            connections.append(interleave(rng, segments(rng, master, False),
                                          segments(rng, station, True)))
        packets = self.decode("tcp", lambda p: pcap_writer.tcp_streams(p, connections))
        key = lambda layers, f: (int(layers["tcp"]["tcp.stream"]), f["kzs.response"][0])  # noqa
        self.expect(streams, *shown(packets, key))

    def test_line_capture(self):
        rng = random.Random(self.seed + 1)
        master, station = b"", b""
        for _ in range(self.count // 10 + 1):
            master, station = master + stream(rng), station + stream(rng)
        records = interleave(rng, segments(rng, master, False), segments(rng, station, True))
        packets = self.decode("line", lambda p: pcap_writer.link_capture(p, records))
        key = lambda layers, f: (0, f["kzs.response"][0])  # noqa: E731
        self.expect({(0, 0): master, (0, 1): station}, *shown(packets, key))


if __name__ == "__main__":
    TSHARK = tshark_fields.tshark_or_skip()
    unittest.main()
