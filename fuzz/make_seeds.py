#!/usr/bin/env python3
"""Seeds for the fuzz targets, cut from the test captures and DICOM files.

    fuzz/make_seeds.py OUTDIR

writes OUTDIR/<target>/<name> for the targets packets, codec, association,
frame and account. Needs only python3. The seeds are then minimised into
fuzz/corpus/ with -merge=1.
"""
import os
import struct
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CAPTURES = os.path.join(ROOT, "tests", "data", "captures")
DICOM = os.path.join(ROOT, "tests", "data", "dicom")
GOLDEN = os.path.join(ROOT, "tests", "data", "golden")

sys.path.insert(0, os.path.join(ROOT, "scripts"))
import golden_logs  # noqa: E402

# Transfer syntax ids of the codec, by UID.
SYNTAXES = {
    "1.2.840.10008.1.2": 0,
    "1.2.840.10008.1.2.1": 1,
    "1.2.840.10008.1.2.1.99": 2,
    "1.2.840.10008.1.2.2": 3,
    "1.2.840.10008.1.2.5": 4,
    "1.2.840.10008.1.2.4.50": 5,
    "1.2.840.10008.1.2.4.51": 6,
    "1.2.840.10008.1.2.4.70": 7,
    "1.2.840.10008.1.2.4.90": 8,
    "1.2.840.10008.1.2.4.91": 9,
    "1.2.840.10008.1.2.4.57": 10,
    "1.2.840.10008.1.2.4.80": 12,
    "1.2.840.10008.1.2.4.81": 13,
}

# Index of each link type in the frame target's table.
LINK_NULL, LINK_ETHERNET, LINK_RAW, LINK_RAW14, LINK_LOOP, LINK_SLL, LINK_IPV4, LINK_SLL2 = range(8)

MAX_PACKET_SEED = 96 * 1024


def read_pcap(path):
    """Yields the captured bytes of every frame of a classic pcap file."""
    with open(path, "rb") as f:
        data = f.read()
    magic = struct.unpack("<I", data[:4])[0]
    endian = "<" if magic in (0xA1B2C3D4, 0xA1B23C4D) else ">"
    link = struct.unpack(endian + "I", data[20:24])[0]
    if link != 1:
        return
    at = 24
    while at + 16 <= len(data):
        _, _, incl, _ = struct.unpack(endian + "IIII", data[at:at + 16])
        at += 16
        yield data[at:at + incl]
        at += incl


def tcp_segments(frame):
    """(src, sport, dst, dport, flags, payload) of an Ethernet IPv4 TCP frame, else None."""
    if len(frame) < 14 + 20 or struct.unpack(">H", frame[12:14])[0] != 0x0800:
        return None
    ip = frame[14:]
    ihl = (ip[0] & 15) * 4
    total = struct.unpack(">H", ip[2:4])[0]
    if ip[9] != 6:
        return None
    tcp = ip[ihl:total]
    thl = (tcp[12] >> 4) * 4
    sport, dport = struct.unpack(">HH", tcp[:4])
    return ip[12:16], sport, ip[16:20], dport, tcp[13], tcp[thl:]


def packet_seed(frames):
    """The packets target's format: option byte, then (which, flags, length, payload)."""
    out = bytearray([0])
    clients = {}
    for seg in frames:
        src, sport, dst, dport, flags, payload = seg
        if flags & 0x02:  # SYN: the sender is the client
            if not flags & 0x10 and (src, sport) not in clients:
                clients[(src, sport)] = len(clients) % 4
            continue
        if (src, sport) in clients:
            which = clients[(src, sport)] << 1
        elif (dst, dport) in clients:
            which = (clients[(dst, dport)] << 1) | 1
        else:
            continue
        if not payload and not flags & 0x01:
            continue
        if len(out) + 4 + len(payload) > MAX_PACKET_SEED:
            break
        out += bytes([which, flags]) + struct.pack(">H", len(payload)) + payload
    return bytes(out)


def streams(frames):
    """The bytes each sending endpoint sent, in order."""
    result = {}
    for src, sport, _, _, _, payload in frames:
        result.setdefault((src, sport), bytearray()).extend(payload)
    return result


def pdus(stream):
    at = 0
    while at + 6 <= len(stream):
        length = struct.unpack(">I", stream[at + 2:at + 6])[0]
        if stream[at] < 1 or stream[at] > 7 or at + 6 + length > len(stream):
            return
        yield stream[at:at + 6 + length]
        at += 6 + length


def accepted_syntaxes(ac):
    """Presentation context id -> transfer syntax id of an A-ASSOCIATE-AC."""
    out = {}
    at = 74
    while at + 4 <= len(ac):
        kind, length = ac[at], struct.unpack(">H", ac[at + 2:at + 4])[0]
        body = ac[at + 4:at + 4 + length]
        if kind == 0x21 and len(body) >= 4:
            sub = 4
            while sub + 4 <= len(body):
                skind, slen = body[sub], struct.unpack(">H", body[sub + 2:sub + 4])[0]
                if skind == 0x40:
                    uid = body[sub + 4:sub + 4 + slen].rstrip(b"\0 ").decode("ascii", "replace")
                    out[body[0]] = SYNTAXES.get(uid, 14)
                sub += 4 + slen
        at += 4 + length
    return out


def messages(stream, syntaxes):
    """(ts id, bytes) of every command set and data set in a stream's P-DATA-TF PDUs."""
    pending = {}
    for p in pdus(stream):
        if p[0] != 4:
            continue
        at = 6
        while at + 6 <= len(p):
            length = struct.unpack(">I", p[at:at + 4])[0]
            pcid, header = p[at + 4], p[at + 5]
            key = (pcid, header & 1)
            pending.setdefault(key, bytearray()).extend(p[at + 6:at + 4 + length])
            if header & 2:
                yield (0 if header & 1 else syntaxes.get(pcid, 0)), bytes(pending.pop(key))
            at += 4 + length


def part10_data_set(path):
    """(ts id, data set bytes) behind the preamble and the meta group of a Part 10 file."""
    with open(path, "rb") as f:
        data = f.read()
    if data[128:132] != b"DICM":
        return None
    at = 132
    uid = ""
    while at + 8 <= len(data):
        group, element = struct.unpack("<HH", data[at:at + 4])
        if group != 2:
            break
        vr = data[at + 4:at + 6]
        if vr in (b"OB", b"OW", b"SQ", b"UN", b"UT"):
            length = struct.unpack("<I", data[at + 8:at + 12])[0]
            value = data[at + 12:at + 12 + length]
            at += 12 + length
        else:
            length = struct.unpack("<H", data[at + 6:at + 8])[0]
            value = data[at + 8:at + 8 + length]
            at += 8 + length
        if element == 0x10:
            uid = value.rstrip(b"\0 ").decode("ascii", "replace")
    return SYNTAXES.get(uid, 14), data[at:]


def frame_variants(frame):
    """The frame under each link type: Ethernet as captured, and its IP datagram re-framed."""
    ip = frame[14:]
    yield LINK_ETHERNET, frame
    yield LINK_RAW, ip
    yield LINK_IPV4, ip
    yield LINK_NULL, struct.pack("<I", 2) + ip
    yield LINK_LOOP, struct.pack(">I", 2) + ip
    yield LINK_SLL, b"\x00\x00\x03\x04\x00\x06" + bytes(8) + b"\x08\x00" + ip
    yield LINK_SLL2, b"\x08\x00\x00\x00" + bytes(16) + ip
    yield LINK_ETHERNET, frame[:12] + b"\x81\x00\x00\x05" + frame[12:]  # one VLAN tag


def main():
    out = sys.argv[1]
    seeds = {}

    def put(target, name, data):
        seeds.setdefault(target, []).append((name, data))

    for capture in sorted(os.listdir(CAPTURES)):
        if not capture.endswith(".pcap"):
            continue
        base = capture[:-5]
        frames = list(read_pcap(os.path.join(CAPTURES, capture)))
        segments = [s for s in (tcp_segments(f) for f in frames) if s]
        put("packets", base, packet_seed(segments))
        put("packets", base + "_simple", b"\x01" + packet_seed(segments)[1:])

        sent = streams(segments)
        syntaxes = {}
        for stream in sent.values():
            for p in pdus(stream):
                if p[0] == 2:
                    syntaxes.update(accepted_syntaxes(p))
        for n, stream in enumerate(sent.values()):
            for k, p in enumerate(pdus(stream)):
                if p[0] != 4:
                    put("association", "%s_%d_%d" % (base, n, k), bytes([0 if p[0] == 1 else 2]) + p)
            for k, (ts, message) in enumerate(messages(stream, syntaxes)):
                if len(message) <= 16 * 1024:
                    put("codec", "%s_%d_%d" % (base, n, k), bytes([ts]) + message)

        small = [f for f in frames if len(f) <= 1600]
        for k, f in enumerate(small[:12]):
            for v, (link, framed) in enumerate(frame_variants(f)):
                if k < 3 or v == 0:
                    put("frame", "%s_%d_%d" % (base, k, v), bytes([link]) + framed)

    for name in sorted(os.listdir(DICOM)):
        found = part10_data_set(os.path.join(DICOM, name))
        if found:
            ts, body = found
            put("codec", name[:-4], bytes([ts]) + body)

    # The report reader's seeds: the golden accounts of up to 16 KB, window
    # texts and log files, the logs a window implies among them.
    for case in sorted(os.listdir(GOLDEN)):
        accounts = []
        for name in sorted(os.listdir(os.path.join(GOLDEN, case))):
            if name == "window.txt" or name.startswith("log_"):
                with open(os.path.join(GOLDEN, case, name), "rb") as f:
                    accounts.append((name[:-4], f.read()))
                if name == "window.txt":
                    for k, log in enumerate(golden_logs.derive(accounts[-1][1]).values()):
                        accounts.append(("log_%d" % k, log))
        for name, text in accounts:
            if len(text) <= 16 * 1024:
                put("account", "%s_%s" % (case, name), text)

    for target, items in seeds.items():
        directory = os.path.join(out, target)
        os.makedirs(directory, exist_ok=True)
        for name, data in items:
            with open(os.path.join(directory, name), "wb") as f:
                f.write(data)
        print("%s: %d seeds" % (target, len(items)))


if __name__ == "__main__":
    main()
