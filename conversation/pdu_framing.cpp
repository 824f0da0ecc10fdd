#include "conversation/pdu_handlers.h"

PduProgress framePdu(const StreamBuffer& buffer) {
    if (buffer.length() < 6) return incomplete(0, 6);
    const uint32_t length = readBE32(buffer.data() + 2);
    if (length > kMaxPduLength) return incomplete(buffer.length(), 6);
    if (buffer.length() < 6 + length) return incomplete(0, 6 + length);
    return handled(6 + length);
}
