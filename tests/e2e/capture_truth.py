#!/usr/bin/env python3
"""What a capture really holds, told without the plug-in: a second reader.

  capture_truth.py facts CAPTURE
      Puts each TCP direction back together by sequence number, finds its
      PDUs by their framing alone (a PDU header, then the next one 6 + length
      bytes on), steps over holes where the header before them gives the
      length, and walks the PDV items into DIMSE messages. One line per fact:

      direction S D syn|nosyn first=OFFSET skipped=N missing=N
          S sends to D; OFFSET is where the first PDU begins, N the bytes
          captured before it; missing the bytes of the direction's holes
      begins S D TYPE        the type of the PDU it begins with
      message S D FIELD ID whole|lost UID
          a message whose command set was read whole (FIELD and ID in
          decimal, UID its affected SOP instance or -), complete or not
      message S D ? ? lost -
          a message whose command set was cut or lost
      Messages that began before a direction's first PDU are not listed.

  capture_truth.py times CAPTURE
      The same messages, those read whole, with when their bytes came:
      message S D FIELD ID FIRST LAST
          FIRST the capture time (µs since 1970) of the frame that first
          held the message's first byte (the header of the PDU its first
          fragment is in, or of that fragment when the PDU began with
          another message's), LAST of the frame that first held its last

  capture_truth.py derive IN OUT OP...
      Writes a pcap of IN changed by each OP in turn (frames numbered from 1
      as in IN): from=N keeps frames N on; src=ADDRESS keeps the frames that
      address sends; drop=N drops frame N; trim=N:K takes the first K payload
      bytes out of frame N (its sequence number moves on by K).
"""

import struct
import sys

MAX_PDU = 16 << 20


def read_capture(path):
    """(link type, [(ts_sec, ts_usec, orig_len, bytes)]) of a pcap or pcapng file."""
    data = open(path, "rb").read()
    magic = struct.unpack("<I", data[:4])[0]
    frames = []
    if magic in (0xA1B2C3D4, 0xA1B23C4D):
        _, _, _, _, _, link = struct.unpack("<HHiIII", data[4:24])
        at = 24
        while at + 16 <= len(data):
            sec, usec, cap, orig = struct.unpack("<IIII", data[at:at + 16])
            frames.append((sec, usec, orig, data[at + 16:at + 16 + cap]))
            at += 16 + cap
        return link, frames
    if magic != 0x0A0D0D0A:
        raise SystemExit("%s: not a pcap or pcapng file" % path)
    at, link = 0, 1
    while at + 12 <= len(data):
        kind, length = struct.unpack("<II", data[at:at + 8])
        body = data[at + 8:at + length - 4]
        if kind == 1:
            link = struct.unpack("<H", body[:2])[0]
        elif kind == 6:
            _, hi, lo, cap, orig = struct.unpack("<IIIII", body[:20])
            stamp = (hi << 32) | lo
            frames.append((stamp // 1000000, stamp % 1000000, orig, body[20:20 + cap]))
        at += length
    return link, frames


def write_pcap(path, link, frames):
    with open(path, "wb") as out:
        out.write(struct.pack("<IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, 262144, link))
        for sec, usec, orig, raw in frames:
            out.write(struct.pack("<IIII", sec, usec, len(raw), orig) + raw)


def tcp_of(raw):
    """(src, dst, seq, flags, payload, promised, ip offset) of an Ethernet IPv4 TCP frame, or None."""
    if len(raw) < 34 or raw[12:14] != b"\x08\x00" or raw[14] >> 4 != 4 or raw[23] != 6:
        return None
    ip = 14
    ihl = (raw[ip] & 15) * 4
    total = struct.unpack(">H", raw[ip + 2:ip + 4])[0]
    tcp = ip + ihl
    src = "%d.%d.%d.%d:%d" % (tuple(raw[ip + 12:ip + 16]) + (struct.unpack(">H", raw[tcp:tcp + 2])[0],))
    dst = "%d.%d.%d.%d:%d" % (tuple(raw[ip + 16:ip + 20]) + (struct.unpack(">H", raw[tcp + 2:tcp + 4])[0],))
    seq = struct.unpack(">I", raw[tcp + 4:tcp + 8])[0]
    offset = (raw[tcp + 12] >> 4) * 4
    flags = raw[tcp + 13]
    start = tcp + offset
    promised = total - ihl - offset
    return src, dst, seq, flags, raw[start:ip + total], promised, ip


class Direction:
    def __init__(self):
        self.base = None  # sequence number of byte 0
        self.syn = False
        self.pieces = []  # (seq, bytes captured, promised, capture time in µs)
        self.fin = None

    def bytes_and_mask(self):
        def rel(seq):
            return (seq - self.base) & 0xFFFFFFFF

        if not self.syn:
            # Picked up in the middle: byte 0 is the lowest one captured.
            first = self.pieces[0][0]
            self.base = min((first + (((s - first + 0x80000000) & 0xFFFFFFFF) - 0x80000000)) & 0xFFFFFFFF
                            for s, _, _, _ in self.pieces) if self.pieces else first
        end = max([rel(s) + p for s, _, p, _ in self.pieces] + ([rel(self.fin)] if self.fin is not None else [0]))
        data, have = bytearray(end), bytearray(end)
        for s, payload, _, _ in self.pieces:
            at = rel(s)
            data[at:at + len(payload)] = payload
            have[at:at + len(payload)] = b"\x01" * len(payload)
        return bytes(data), bytes(have)

    def time_of(self, offset):
        """The capture time of the first frame that held byte offset."""
        for s, payload, _, when in self.pieces:
            at = (s - self.base) & 0xFFFFFFFF
            if at <= offset < at + len(payload):
                return when
        return None


def be32(b, at):
    return struct.unpack(">I", b[at:at + 4])[0]


def chain_from(data, have, at):
    """Whether PDUs run from at, header to header, to the end of the bytes or into a hole."""
    count = 0
    while True:
        if at == len(data):
            return count > 0
        if at + 6 > len(data) or not all(have[at:at + 6]):
            # Into a hole: two headers agree, or one ends exactly where the hole begins.
            return count >= 2 or (count == 1 and at < len(data) and have[at - 1] and not have[at])
        if not 1 <= data[at] <= 7 or data[at + 1] != 0 or be32(data, at + 2) > MAX_PDU:
            return False
        at += 6 + be32(data, at + 2)
        count += 1


def find_chain(data, have, start):
    for at in range(start, len(data)):
        if have[at] and chain_from(data, have, at):
            return at
    return None


def command_fields(command):
    """(field, message ID, has a data set, affected SOP instance UID) of an implicit VR command set."""
    at, field, ident, dataset, uid = 0, None, None, True, "-"
    while at + 8 <= len(command):
        group, element, length = struct.unpack("<HHI", command[at:at + 8])
        value = command[at + 8:at + 8 + length]
        tag = (group << 16) | element
        if tag == 0x00000100:
            field = struct.unpack("<H", value)[0]
        elif tag in (0x00000110, 0x00000120):
            ident = struct.unpack("<H", value)[0]
        elif tag == 0x00000800:
            dataset = struct.unpack("<H", value)[0] != 0x0101
        elif tag == 0x00001000:
            uid = value.rstrip(b"\0 ").decode("ascii", "replace")
        at += 8 + length
    return field, ident, dataset, uid


def messages(data, have, first):
    """The messages of a direction from its first PDU on, holes stepped over."""
    out = []
    current = None  # {"command": bytes or None, "cut": bool, "whole": bool, "fields": ...}
    began_before = True  # until a command set begins, what is read began before the first PDU

    def close(message):
        if message is None or message.get("before"):
            return
        out.append(message)

    at = first
    while at < len(data):
        if at + 6 > len(data) or not all(have[at:at + 6]):
            # A PDU header in a hole: framing is lost up to the next chain after it.
            if current is not None and current["state"] != "done":
                current["whole"] = False
            hole_end = at
            while hole_end < len(data) and not have[hole_end]:
                hole_end += 1
            nxt = find_chain(data, have, max(hole_end, at + 1))
            if nxt is None:
                break
            if current is None or current["state"] == "done":
                # What the hole took began a message: its command set is lost.
                close(current)
                current = {"command": None, "whole": False, "state": "unknown", "before": False}
            at = nxt
            continue
        pdu_type, length = data[at], be32(data, at + 2)
        end = at + 6 + length
        if pdu_type == 4:
            item = at + 6
            while item < end:
                if item + 6 > len(data) or not all(have[item:item + 6]):
                    if current is not None:
                        current["whole"] = False
                        current["state"] = "unknown"
                    break
                item_length, control = be32(data, item), data[item + 5]
                fragment = (item + 6, item + 4 + item_length)
                present = all(have[fragment[0]:fragment[1]])
                if control & 1:
                    # A command set begins with its group length, (0000,0000) UL of 4
                    # bytes; one whose first bytes were not captured is taken as begun.
                    head = (fragment[0], min(fragment[0] + 8, fragment[1]))
                    begins = not all(have[head[0]:head[1]]) or data[head[0]:head[1]] == b"\0\0\0\0\x04\0\0\0"
                    if current is None or current["state"] in ("done", "dataset") or (
                            current["state"] == "unknown" and (current.get("command") is not None or begins)):
                        close(current)
                        current = {"command": b"", "whole": True, "state": "command", "before": False,
                                   "first": at if item == at + 6 else item}
                        began_before = False
                    elif current["state"] == "unknown" and current["command"] is None:
                        # The rest of a command set whose beginning was lost.
                        current["state"] = "command"
                        current["command"] = b""
                        current["cut"] = True
                    current["command"] += data[fragment[0]:fragment[1]]
                    current["whole"] = current["whole"] and present
                    current["last"] = fragment[1] - 1
                    if not present:
                        current["cut"] = True
                    if control & 2:
                        if not current.get("cut"):
                            current["fields"] = command_fields(current["command"])
                            current["state"] = "dataset" if current["fields"][2] else "done"
                        else:
                            current["state"] = "unknown"
                else:
                    if current is None or current["state"] == "done":
                        close(current)
                        current = {"command": None, "whole": False, "state": "dataset", "before": began_before}
                    current["whole"] = current["whole"] and present
                    current["last"] = fragment[1] - 1
                    current["state"] = "dataset"
                    if control & 2:
                        current["state"] = "done"
                item = fragment[1]
        at = end
    if current is not None:
        if current["state"] != "done":
            current["whole"] = False
        close(current)
    return out


def facts(path, times=False):
    link, frames = read_capture(path)
    directions = {}
    for sec, usec, _, raw in frames:
        parsed = tcp_of(raw) if link == 1 else None
        if parsed is None:
            continue
        src, dst, seq, flags, payload, promised, _ = parsed
        d = directions.setdefault((src, dst), Direction())
        if flags & 0x02:
            d.syn, d.base = True, (seq + 1) & 0xFFFFFFFF
            seq += 1
        if payload or promised:
            d.pieces.append((seq & 0xFFFFFFFF, payload, promised, sec * 1000000 + usec))
        if flags & 0x01:
            d.fin = (seq + promised) & 0xFFFFFFFF
    lines = []
    for (src, dst), d in directions.items():
        if not d.pieces:
            continue
        data, have = d.bytes_and_mask()
        first = 0 if d.syn else find_chain(data, have, 0)
        if first is None:
            continue
        skipped = sum(have[:first])
        missing = len(have) - sum(have)
        lines.append("direction %s %s %s first=%d skipped=%d missing=%d" %
                     (src, dst, "syn" if d.syn else "nosyn", first, skipped, missing))
        lines.append("begins %s %s %d" % (src, dst, data[first]))
        for m in messages(data, have, first):
            if times:
                if m.get("fields") and not m.get("cut") and m["whole"]:
                    lines.append("message %s %s %d %d %d %d" % (src, dst, m["fields"][0], m["fields"][1],
                                                                d.time_of(m["first"]), d.time_of(m["last"])))
                continue
            if m.get("fields") and m["command"] is not None and not m.get("cut"):
                field, ident, _, uid = m["fields"]
                lines.append("message %s %s %d %d %s %s" % (src, dst, field, ident, "whole" if m["whole"] else "lost", uid))
            else:
                lines.append("message %s %s ? ? lost -" % (src, dst))
    return lines


def derive(source, target, ops):
    link, frames = read_capture(source)
    numbered = list(enumerate(frames, 1))
    for op in ops:
        name, _, arg = op.partition("=")
        if name == "from":
            numbered = [(n, f) for n, f in numbered if n >= int(arg)]
        elif name == "src":
            numbered = [(n, f) for n, f in numbered if tcp_of(f[3]) and tcp_of(f[3])[0].split(":")[0] == arg]
        elif name == "drop":
            numbered = [(n, f) for n, f in numbered if n != int(arg)]
        elif name == "trim":
            which, count = (int(x) for x in arg.split(":"))
            changed = []
            for n, (sec, usec, orig, raw) in numbered:
                if n == which:
                    _, _, seq, _, payload, _, ip = tcp_of(raw)
                    tcp = ip + (raw[ip] & 15) * 4
                    start = len(raw) - len(payload)
                    raw = bytearray(raw[:start] + raw[start + count:])
                    raw[ip + 2:ip + 4] = struct.pack(">H", struct.unpack(">H", raw[ip + 2:ip + 4])[0] - count)
                    raw[tcp + 4:tcp + 8] = struct.pack(">I", (seq + count) & 0xFFFFFFFF)
                    raw, orig = bytes(raw), orig - count
                changed.append((n, (sec, usec, orig, raw)))
            numbered = changed
        else:
            raise SystemExit("unknown operation " + op)
    write_pcap(target, link, [f for _, f in numbered])


def main(argv):
    if len(argv) >= 3 and argv[1] in ("facts", "times"):
        print("\n".join(facts(argv[2], argv[1] == "times")))
        return 0
    if len(argv) >= 4 and argv[1] == "derive":
        derive(argv[2], argv[3], argv[4:])
        return 0
    sys.stderr.write(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
