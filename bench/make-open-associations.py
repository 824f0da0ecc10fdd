#!/usr/bin/env python3
"""Makes the two captures of the open-associations benchmark from one real
association: the same N copies of it, each from a client address of its own,
once one after the other (one_at_a_time.pcap) and once with all of them open
at once (open_at_once.pcap: the first packet of every copy, then the second of
every copy, and so on, so that every association is open until the last one
has begun its release).

The template is a classic pcap on Ethernet holding one TCP connection to
PORT (default: the storescu association of tests/data/captures/mixed.pcap,
which proposes every storage context). Sequence numbers, payloads and
options stay as captured; addresses and checksums are rewritten.

Usage: bench/make-open-associations.py [-n N] [--template PCAP] [--port PORT] -o DIR
Writes DIR/one_at_a_time.pcap and DIR/open_at_once.pcap.
"""
import argparse
import os
import struct
import sys

here = os.path.dirname(os.path.abspath(__file__))


def die(message):
    sys.exit("make-open-associations: error: " + message)


def checksum(data):
    if len(data) % 2:
        data += b"\0"
    total = sum(struct.unpack("!%dH" % (len(data) // 2), data))
    while total >> 16:
        total = (total & 0xFFFF) + (total >> 16)
    return ~total & 0xFFFF


def read_template(path, port):
    with open(path, "rb") as f:
        blob = f.read()
    if len(blob) < 24:
        die("%s: not a pcap file" % path)
    magic = struct.unpack("<I", blob[:4])[0]
    if magic == 0xA1B2C3D4:
        order = "<"
    elif magic == 0xD4C3B2A1:
        order = ">"
    else:
        die("%s: not a classic pcap file" % path)
    if struct.unpack(order + "I", blob[20:24])[0] != 1:
        die("%s: not an Ethernet capture" % path)
    header = blob[:24]
    frames, pos = [], 24
    while pos + 16 <= len(blob):
        sec, usec, incl, orig = struct.unpack(order + "IIII", blob[pos:pos + 16])
        frame = blob[pos + 16:pos + 16 + incl]
        pos += 16 + incl
        if len(frame) < 54 or frame[12:14] != b"\x08\x00" or frame[23] != 6:
            continue
        ihl = (frame[14] & 0x0F) * 4
        sport, dport = struct.unpack("!HH", frame[14 + ihl:14 + ihl + 4])
        if port not in (sport, dport):
            continue
        frames.append((sec, usec, frame, sport == port))
    if not frames:
        die("%s: no TCP frames on port %d" % (path, port))
    return header, order, frames


def rewrite(frame, from_server, client):
    """The frame with the client's address replaced and both checksums made again."""
    frame = bytearray(frame)
    ihl = (frame[14] & 0x0F) * 4
    at = 26 if not from_server else 30
    frame[at:at + 4] = client
    frame[24:26] = b"\0\0"
    frame[24:26] = struct.pack("!H", checksum(bytes(frame[14:14 + ihl])))
    total = struct.unpack("!H", frame[16:18])[0]
    segment = frame[14 + ihl:14 + total]
    tcp = bytearray(segment)
    tcp[16:18] = b"\0\0"
    pseudo = bytes(frame[26:34]) + struct.pack("!BBH", 0, 6, len(tcp))
    tcp[16:18] = struct.pack("!H", checksum(pseudo + bytes(tcp)))
    frame[14 + ihl:14 + total] = tcp
    return bytes(frame)


def main():
    parser = argparse.ArgumentParser(description="open-associations benchmark captures")
    parser.add_argument("-n", type=int, default=10000, help="associations (default 10000)")
    parser.add_argument("--template", default=os.path.join(here, "..", "tests", "data", "captures", "mixed.pcap"))
    parser.add_argument("--port", type=int, default=11103)
    parser.add_argument("-o", required=True, help="output directory")
    args = parser.parse_args()
    if not 1 <= args.n <= 1 << 20:
        die("-n must be between 1 and %d" % (1 << 20))
    header, order, frames = read_template(args.template, args.port)
    copies = []
    for i in range(args.n):
        # 127.16.0.0 and up: never the template's own 127.0.0.1.
        client = bytes((127, 16 + (i >> 16), (i >> 8) & 0xFF, i & 0xFF))
        copies.append([rewrite(f, s, client) for _, _, f, s in frames])
    sec0, usec0 = frames[0][0], frames[0][1]
    os.makedirs(args.o, exist_ok=True)

    def write(name, sequence):
        path = os.path.join(args.o, name)
        with open(path + ".tmp", "wb") as out:
            out.write(header)
            for k, frame in enumerate(sequence):
                micros = usec0 + 10 * k
                out.write(struct.pack(order + "IIII", sec0 + micros // 1000000, micros % 1000000, len(frame), len(frame)))
                out.write(frame)
        os.replace(path + ".tmp", path)

    write("one_at_a_time.pcap", (f for c in copies for f in c))
    write("open_at_once.pcap", (c[j] for j in range(len(frames)) for c in copies))
    print("make-open-associations: %d associations of %d frames each in %s" % (args.n, len(frames), args.o))


if __name__ == "__main__":
    main()
