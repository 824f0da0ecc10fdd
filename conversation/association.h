// The handlers of the PDU loop: the decoders of the association PDUs
// (A-ASSOCIATE-RQ/AC/RJ, A-RELEASE-RQ/RP, A-ABORT), each called with the
// whole PDU's first bytes at the front of the stream buffer, and P-DATA-TF.
#pragma once

#include "conversation/stream.h"
#include "support/wire.h"

#include <cstdint>

bool decodeAssociateRq(dcmStream& stream, uint32_t srcAddr, uint16_t srcPort, uint32_t dstAddr, uint16_t dstPort);
bool decodeAssociateAc(dcmStream& stream, uint32_t srcAddr, uint16_t srcPort, uint32_t dstAddr, uint16_t dstPort);
bool decodeAssociateRj(dcmStream& stream, uint32_t srcAddr, uint16_t srcPort, uint32_t dstAddr, uint16_t dstPort);
bool decodeReleaseRq(dcmStream& stream, uint32_t srcAddr, uint16_t srcPort, uint32_t dstAddr, uint16_t dstPort);
bool decodeReleaseRp(dcmStream& stream, uint32_t srcAddr, uint16_t srcPort, uint32_t dstAddr, uint16_t dstPort);
bool decodeAbort(dcmStream& stream, uint32_t srcAddr, uint16_t srcPort, uint32_t dstAddr, uint16_t dstPort);
// P-DATA-TF: one PDU, or the rest of one in which a message ended, read for
// its PDVs up to the end of the next message, which is recorded.
bool decodePDataTf(dcmStream& stream, uint32_t srcAddr, uint16_t srcPort, uint32_t dstAddr, uint16_t dstPort);

// The framing rule shared by the PDU handlers. Returns the whole PDU's size
// (6 + length) when it is buffered; 0 when the handler must return false:
// more bytes are needed, or the length field was 65536 or more and every
// buffered byte has been dropped.
uint32_t completePduSize(dcmStream& stream);
