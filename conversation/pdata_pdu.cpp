// P-DATA-TF PDUs in the PDU loop: the stream's reader takes the PDU's bytes
// as far as they have come, and records every message completed in them.
#include "conversation/pdu_handlers.h"

PduProgress decodePDataTf(dcmStream& stream, const Direction& direction) {
    const PdvProgress read = stream.m_dimse.readPData(stream.m_buffer.data(), stream.m_buffer.length(),
                                                      stream.association().messageSettings(), stream.entries(),
                                                      direction);
    return read.needed != 0 ? incomplete(read.consumed, read.needed) : handled(read.consumed);
}
