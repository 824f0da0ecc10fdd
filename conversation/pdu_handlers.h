// The handlers of the PDU loop and the contract they keep: the decoders of
// the association PDUs (A-ASSOCIATE-RQ/AC/RJ, A-RELEASE-RQ/RP, A-ABORT) and
// P-DATA-TF. Each is called with the first bytes of its PDU at the front of
// the stream's buffer, reads them, and reports what it did; only the loop
// consumes bytes and decides to go on or to wait.
#pragma once

#include "conversation/stream.h"
#include "support/wire.h"

#include <cstdint>

// What a handler did with the bytes at the front of the buffer: the loop takes
// consumed bytes from the front, then goes on to the next PDU when needed is 0,
// or waits until needed bytes are buffered.
struct PduProgress {
    uint32_t consumed;
    uint32_t needed;
};

// A PDU (or the part of one up to a message's end) was handled in count bytes.
inline PduProgress handled(uint32_t count) { return PduProgress{count, 0}; }
// Nothing more can be done until needed bytes are buffered, once consumed bytes are dropped.
inline PduProgress incomplete(uint32_t consumed, uint32_t needed) { return PduProgress{consumed, needed}; }

typedef PduProgress (*PduHandler)(dcmStream& stream, const Direction& direction);

PduProgress decodeAssociateRq(dcmStream& stream, const Direction& direction);
PduProgress decodeAssociateAc(dcmStream& stream, const Direction& direction);
PduProgress decodeAssociateRj(dcmStream& stream, const Direction& direction);
PduProgress decodeReleaseRq(dcmStream& stream, const Direction& direction);
PduProgress decodeReleaseRp(dcmStream& stream, const Direction& direction);
PduProgress decodeAbort(dcmStream& stream, const Direction& direction);
// P-DATA-TF: one PDU, or the rest of one in which a message ended, read for
// its PDVs up to the end of the next message, which is recorded.
PduProgress decodePDataTf(dcmStream& stream, const Direction& direction);

// The framing rule of the PDU handlers: handled(6 + length) when the whole PDU
// is buffered, incomplete(0, 6 + length) while it is not. A length field
// above kMaxPduLength is never waited for: the PDU is dropped with every byte
// buffered, incomplete(all, 6), and the next bytes begin a new PDU.
PduProgress framePdu(const StreamBuffer& buffer);
