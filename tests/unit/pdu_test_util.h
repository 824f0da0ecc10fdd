// Test helpers: PDUs and host packet records built byte by byte.
#pragma once

#include "support/endpoint.h"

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
    r[42] = r[43] = 0xFF;  // a window of 65,535 bytes
    return r;
}

// The acknowledgement number of a record (network order at record offset 36).
inline void setAcknowledgement(Bytes& record, uint32_t ack) {
    for (int i = 0; i < 4; ++i) record[36 + i] = static_cast<uint8_t>(ack >> (24 - 8 * i));
}

// The TCP sequence number of a record (network order at record offset 32).
inline void setSequence(Bytes& record, uint32_t seq) {
    record[32] = static_cast<uint8_t>(seq >> 24);
    record[33] = static_cast<uint8_t>(seq >> 16);
    record[34] = static_cast<uint8_t>(seq >> 8);
    record[35] = static_cast<uint8_t>(seq);
}

// Association PDU parts.
inline Bytes be16(uint16_t v) { return {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)}; }
inline Bytes be32(uint32_t v) { return be16(static_cast<uint16_t>(v >> 16)) + be16(static_cast<uint16_t>(v)); }
inline Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// A variable item or sub-item: type, reserved, 2-byte big-endian length, value.
inline Bytes item(uint8_t type, const Bytes& value, uint16_t lengthField) {
    return Bytes{type, 0} + be16(lengthField) + value;
}
inline Bytes item(uint8_t type, const Bytes& value) { return item(type, value, static_cast<uint16_t>(value.size())); }
inline Bytes item(uint8_t type, const std::string& value) { return item(type, text(value)); }

// A presentation context item (0x20 proposed, 0x21 answered): ID, reserved,
// result, reserved, then its sub-items.
inline Bytes presentationContext(uint8_t itemType, uint8_t id, uint8_t result, const Bytes& subItems) {
    return item(itemType, Bytes{id, 0, result, 0} + subItems);
}

// An AE title as it lies in the PDU: 16 bytes, padded with spaces.
inline std::string padTitle(const std::string& title) { return title + std::string(16 - title.size(), ' '); }

// The body of an A-ASSOCIATE-RQ or -AC: protocol version 1, 2 reserved bytes,
// the called and the calling AE title, 32 reserved bytes, then the items.
inline Bytes associateBody(const std::string& called, const std::string& calling, const Bytes& items) {
    return Bytes{0, 1, 0, 0} + text(padTitle(called)) + text(padTitle(calling)) + Bytes(32, 0) + items;
}

// The frames of a capture file read with libpcap, each as the host hands it
// to the plug-in: the packet record, the TCP payload, the capture time and
// the frame's number. Frames that are not IPv4 are left out.
struct CaptureFrame {
    Bytes record;
    Bytes payload;
    int64_t seconds = 0;
    int32_t microseconds = 0;
    uint32_t number = 0;
};
bool readCaptureFrames(const std::string& path, std::vector<CaptureFrame>& frames, std::string& error);
