// Test helpers: PDUs and host packet records built byte by byte.
#pragma once

#include "plugin/endpoint.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

typedef std::vector<uint8_t> Bytes;

// A PDU of the given type: type, reserved, 4-byte big-endian length, body.
inline Bytes pdu(uint8_t type, const Bytes& body, uint32_t lengthField) {
    Bytes out(6 + body.size());
    out[0] = type;
    out[2] = static_cast<uint8_t>(lengthField >> 24);
    out[3] = static_cast<uint8_t>(lengthField >> 16);
    out[4] = static_cast<uint8_t>(lengthField >> 8);
    out[5] = static_cast<uint8_t>(lengthField);
    std::copy(body.begin(), body.end(), out.begin() + 6);
    return out;
}
inline Bytes pdu(uint8_t type, const Bytes& body) { return pdu(type, body, static_cast<uint32_t>(body.size())); }

inline Bytes operator+(const Bytes& a, const Bytes& b) {
    Bytes out(a.size() + b.size());
    std::copy(a.begin(), a.end(), out.begin());
    std::copy(b.begin(), b.end(), out.begin() + static_cast<std::ptrdiff_t>(a.size()));
    return out;
}

// 127.0.0.1 as it lies in the packet, read as a little-endian word.
constexpr uint32_t kLoopback = 0x0100007F;
constexpr uint32_t kLoopback2 = 0x0200007F;

// The host's packet record: 8-byte prefix, 20-byte IPv4 header, TCP header
// with the ports stored in host order (read back as little-endian words).
inline Bytes hostRecord(uint8_t protocol, uint32_t src, uint16_t srcPort, uint32_t dst, uint16_t dstPort,
                        uint8_t flags) {
    Bytes r(8 + 20 + 20, 0);
    r[8] = 0x45;
    r[17] = protocol;
    std::memcpy(&r[20], &src, 4);
    std::memcpy(&r[24], &dst, 4);
    r[28] = static_cast<uint8_t>(srcPort);
    r[29] = static_cast<uint8_t>(srcPort >> 8);
    r[30] = static_cast<uint8_t>(dstPort);
    r[31] = static_cast<uint8_t>(dstPort >> 8);
    r[40] = 0x50;
    r[41] = flags;
    return r;
}
