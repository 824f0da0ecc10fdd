// Decoders of the association PDUs (A-ASSOCIATE-RQ/AC/RJ, A-RELEASE-RQ/RP,
// A-ABORT): handlers of the PDU loop, each called with the whole PDU's first
// bytes at the front of the stream buffer.
#pragma once

#include "conversation/stream.h"

#include <cstdint>

bool decodeAssociateRq(dcmStream& stream, uint32_t srcAddr, uint16_t srcPort, uint32_t dstAddr, uint16_t dstPort);
bool decodeAssociateAc(dcmStream& stream, uint32_t srcAddr, uint16_t srcPort, uint32_t dstAddr, uint16_t dstPort);
bool decodeAssociateRj(dcmStream& stream, uint32_t srcAddr, uint16_t srcPort, uint32_t dstAddr, uint16_t dstPort);
bool decodeReleaseRq(dcmStream& stream, uint32_t srcAddr, uint16_t srcPort, uint32_t dstAddr, uint16_t dstPort);
bool decodeReleaseRp(dcmStream& stream, uint32_t srcAddr, uint16_t srcPort, uint32_t dstAddr, uint16_t dstPort);
bool decodeAbort(dcmStream& stream, uint32_t srcAddr, uint16_t srcPort, uint32_t dstAddr, uint16_t dstPort);

// The largest PDU length that is accepted; a length field above it is never waited for.
constexpr uint32_t kMaxPduLength = 65535;

// The framing rule shared by the PDU handlers. Returns the whole PDU's size
// (6 + length) when it is buffered; 0 when the handler must return false:
// more bytes are needed, or the length field was 65536 or more and every
// buffered byte has been dropped.
uint32_t completePduSize(dcmStream& stream);

// Reads a big-endian number at an offset of a byte range the caller has checked.
inline uint32_t readBE32(const uint8_t* p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
}
inline uint16_t readBE16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
