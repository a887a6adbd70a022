# SPDX-License-Identifier: MIT
"""Small pcap writers for the dissector tests.

tcp_capture: a master and a station on loopback addresses talking over one TCP
connection (handshake included), as raw IPv4 packets; each segment is (is_reply, bytes).
tcp_streams: several such connections one after the other, each from its own master port.
link_capture: the reference host's line capture, user link type USER0 (147), each record
an 8-byte header ("KZ", version 1, direction, channel big-endian) and the line bytes.
"""
import struct

LINKTYPE_RAW = 101
LINKTYPE_USER0 = 147
MASTER = bytes([127, 0, 0, 2])
STATION = bytes([127, 0, 0, 1])


def _pcap(path, linktype, records):
    with open(path, "wb") as out:
        out.write(struct.pack("<IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, 65535, linktype))
        for i, data in enumerate(records):
            sec, usec = 1_772_719_629 + i // 10, (i % 10) * 100_000
            out.write(struct.pack("<IIII", sec, usec, len(data), len(data)))
            out.write(data)


def _ip_checksum(header):
    total = sum(struct.unpack("!10H", header))
    while total > 0xFFFF:
        total = (total & 0xFFFF) + (total >> 16)
    return ~total & 0xFFFF


def _packet(src, dst, sport, dport, seq, ack, flags, payload):
    tcp = struct.pack("!HHIIBBHHH", sport, dport, seq, ack, 5 << 4, flags, 65535, 0, 0)
    header = bytearray(struct.pack("!BBHHHBBH4s4s", 0x45, 0, 20 + len(tcp) + len(payload), 0,
                                   0x4000, 64, 6, 0, src, dst))
    header[10:12] = struct.pack("!H", _ip_checksum(bytes(header)))
    return bytes(header) + tcp + payload


SYN, ACK, PSH = 0x02, 0x10, 0x08


def tcp_capture(path, segments, station_port=20480, master_port=40001):
    _pcap(path, LINKTYPE_RAW, _connection(segments, station_port, master_port))


def tcp_streams(path, streams, station_port=20480, first_master_port=40001):
    records = []
    for i, segments in enumerate(streams):
        records += _connection(segments, station_port, first_master_port + i)
    _pcap(path, LINKTYPE_RAW, records)


def _connection(segments, station_port, master_port):
    seq = {False: 1000, True: 5000}  # next sequence number by sender (True: station)
    ends = {False: (MASTER, STATION, master_port, station_port),
            True: (STATION, MASTER, station_port, master_port)}

    def packet(from_station, flags, payload=b""):
        src, dst, sport, dport = ends[from_station]
        ack = seq[not from_station] if flags & ACK else 0
        p = _packet(src, dst, sport, dport, seq[from_station], ack, flags, payload)
        seq[from_station] += len(payload) + (1 if flags & SYN else 0)
        return p

    records = [packet(False, SYN), packet(True, SYN | ACK), packet(False, ACK)]
    records += [packet(is_reply, PSH | ACK, data) for is_reply, data in segments]
    return records


def link_capture(path, records, channel=3):
    _pcap(path, LINKTYPE_USER0,
          [b"KZ" + bytes([1, 1 if is_reply else 0]) + struct.pack("!I", channel) + data
           for is_reply, data in records])
