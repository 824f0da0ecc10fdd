// Association PDUs are framed and consumed; their account is not written yet.
#include "conversation/association.h"

namespace {
bool consumeWhole(dcmStream& stream) {
    const uint32_t size = completePduSize(stream);
    if (size == 0) return false;
    stream.consume(size);
    return true;
}
}  // namespace

bool decodeAssociateRq(dcmStream& s, uint32_t, uint16_t, uint32_t, uint16_t) { return consumeWhole(s); }
bool decodeAssociateAc(dcmStream& s, uint32_t, uint16_t, uint32_t, uint16_t) { return consumeWhole(s); }
bool decodeAssociateRj(dcmStream& s, uint32_t, uint16_t, uint32_t, uint16_t) { return consumeWhole(s); }
bool decodeReleaseRq(dcmStream& s, uint32_t, uint16_t, uint32_t, uint16_t) { return consumeWhole(s); }
bool decodeReleaseRp(dcmStream& s, uint32_t, uint16_t, uint32_t, uint16_t) { return consumeWhole(s); }
bool decodeAbort(dcmStream& s, uint32_t, uint16_t, uint32_t, uint16_t) { return consumeWhole(s); }
