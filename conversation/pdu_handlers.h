// The handlers of the PDU loop and the contract they keep: the decoders of
// the association PDUs (A-ASSOCIATE-RQ/AC/RJ, A-RELEASE-RQ/RP, A-ABORT) and
// P-DATA-TF. Each is called with the first bytes of its PDU at the front of
// the stream's buffer and the length its header gave, which the loop read
// and held within the bound; it reads them and reports what it did (a
// PduProgress: the loop takes consumed bytes from the front, then goes on to
// the next PDU when needed is 0, or waits until needed bytes are buffered);
// only the loop consumes bytes and decides to go on or to wait.
#pragma once

#include "conversation/stream.h"
#include "support/wire.h"

#include <cstdint>

// A PDU (or the part of one up to a message's end) was handled in count bytes.
inline PduProgress handled(uint32_t count) { return PduProgress{count, 0}; }
// Nothing more can be done until needed bytes are buffered, once consumed bytes are dropped.
inline PduProgress incomplete(uint32_t consumed, uint32_t needed) { return PduProgress{consumed, needed}; }

typedef PduProgress (*PduHandler)(dcmStream& stream, uint32_t pduLength, const Direction& direction);

PduProgress decodeAssociateRq(dcmStream& stream, uint32_t pduLength, const Direction& direction);
PduProgress decodeAssociateAc(dcmStream& stream, uint32_t pduLength, const Direction& direction);
PduProgress decodeAssociateRj(dcmStream& stream, uint32_t pduLength, const Direction& direction);
PduProgress decodeReleaseRq(dcmStream& stream, uint32_t pduLength, const Direction& direction);
PduProgress decodeReleaseRp(dcmStream& stream, uint32_t pduLength, const Direction& direction);
PduProgress decodeAbort(dcmStream& stream, uint32_t pduLength, const Direction& direction);
// P-DATA-TF: one PDU, or the rest of one in which a message ended (no header
// then, and pduLength unused), read for its PDVs up to the end of the next
// message, which is recorded.
PduProgress decodePDataTf(dcmStream& stream, uint32_t pduLength, const Direction& direction);

// The PDU header at the front of the buffer: false while fewer than
// kPduHeaderSize bytes are buffered, else its length field.
bool readPduHeader(const StreamBuffer& buffer, uint32_t& pduLength);
// The framing rule of the association PDUs: handled(6 + length) when the
// whole PDU is buffered, incomplete(0, 6 + length) while it is not.
PduProgress framePdu(const StreamBuffer& buffer, uint32_t pduLength);
