#!/usr/bin/env python3
"""Writes a classic pcap (Ethernet, IPv4) with every IPv4 and TCP checksum set
right, as a capture taken without checksum offload would hold them.

Usage: fix_checksums.py IN.pcap OUT.pcap
"""
import struct
import sys


def ones_sum(data):
    if len(data) % 2:
        data += b"\0"
    total = sum(struct.unpack("!%dH" % (len(data) // 2), data))
    while total >> 16:
        total = (total & 0xFFFF) + (total >> 16)
    return total


def fixed(frame):
    if len(frame) < 34 or frame[12:14] != b"\x08\x00":
        return frame
    frame = bytearray(frame)
    ip = 14
    ihl = (frame[ip] & 15) * 4
    total = struct.unpack("!H", frame[ip + 2:ip + 4])[0]
    frame[ip + 10:ip + 12] = b"\0\0"
    frame[ip + 10:ip + 12] = struct.pack("!H", ~ones_sum(bytes(frame[ip:ip + ihl])) & 0xFFFF)
    if frame[ip + 9] == 6 and len(frame) >= ip + total:
        tcp = ip + ihl
        segment = bytearray(frame[tcp:ip + total])
        segment[16:18] = b"\0\0"
        pseudo = bytes(frame[ip + 12:ip + 20]) + struct.pack("!BBH", 0, 6, len(segment))
        frame[tcp + 16:tcp + 18] = struct.pack("!H", ~ones_sum(pseudo + bytes(segment)) & 0xFFFF)
    return bytes(frame)


def main():
    data = open(sys.argv[1], "rb").read()
    out = [data[:24]]
    at = 24
    while at + 16 <= len(data):
        caplen = struct.unpack("<I", data[at + 8:at + 12])[0]
        out.append(data[at:at + 16])
        out.append(fixed(data[at + 16:at + 16 + caplen]))
        at += 16 + caplen
    open(sys.argv[2], "wb").write(b"".join(out))


main()
