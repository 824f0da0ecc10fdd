// The PDU header, read once by the loop for every PDU it cuts.
#include "conversation/pdu_handlers.h"

bool readPduHeader(const StreamBuffer& buffer, uint32_t& pduLength) {
    if (buffer.length() < kPduHeaderSize) return false;
    pduLength = pduLengthField(buffer.data());
    return true;
}

PduProgress framePdu(const StreamBuffer& buffer, uint32_t pduLength) {
    const uint32_t size = kPduHeaderSize + pduLength;
    return buffer.length() < size ? incomplete(0, size) : handled(size);
}
