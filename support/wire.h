// What every reader of the Upper Layer bytes shares: big-endian numbers and
// the largest PDU length accepted.
#pragma once

#include <cstdint>

// The largest PDU length that is accepted on an association whose
// A-ASSOCIATE was seen, and where none was; a length field above the bound in
// force is never waited for.
constexpr uint32_t kMaxPduLength = 16u << 20;
constexpr uint32_t kMaxPduLengthWithoutAssociation = 4u << 20;

// A PDU's header: its type byte, a reserved byte and the 32-bit length of
// what follows the header.
constexpr uint32_t kPduHeaderSize = 6;

// Reads a big-endian number at an offset of a byte range the caller has checked.
inline uint32_t readBE32(const uint8_t* p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
}
inline uint16_t readBE16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
// The length field of a PDU header of which the caller has checked kPduHeaderSize bytes.
inline uint32_t pduLengthField(const uint8_t* header) { return readBE32(header + 2); }
