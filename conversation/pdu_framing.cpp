#include "conversation/association.h"

uint32_t completePduSize(dcmStream& stream) {
    StreamBuffer& buffer = stream.m_buffer;
    if (buffer.length() < 6) return 0;
    const uint32_t length = readBE32(buffer.data() + 2);
    if (length > kMaxPduLength) {
        buffer.clear();
        return 0;
    }
    if (buffer.length() < 6 + length) return 0;
    return 6 + length;
}
