// P-DATA-TF PDUs in the PDU loop: the stream's reader takes the PDU's bytes
// as far as they have come, and records every message completed in them.
#include "conversation/pdu_handlers.h"

PduProgress decodePDataTf(dcmStream& stream, uint32_t pduLength, const Direction& direction) {
    uint32_t header = 0;
    if (!stream.m_dimse.pduInProgress()) {
        stream.m_dimse.beginPdu(pduLength);
        header = kPduHeaderSize;
    }
    const PduProgress read =
        stream.m_dimse.readPData(stream.m_buffer.data() + header, stream.m_buffer.length() - header,
                                 stream.association().messageSettings(), stream.entries(), direction);
    return read.needed != 0 ? incomplete(header + read.consumed, read.needed) : handled(header + read.consumed);
}
