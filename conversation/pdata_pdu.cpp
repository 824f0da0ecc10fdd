// P-DATA-TF PDUs in the PDU loop: the PDU is framed here, its PDV items are
// read by the stream's reader, and a completed message is decoded and recorded.
#include "conversation/association.h"

#include "dimse/message.h"
#include "account/log_entry.h"

bool decodePDataTf(dcmStream& stream, uint32_t srcAddr, uint16_t srcPort, uint32_t dstAddr, uint16_t dstPort) {
    StreamBuffer& buffer = stream.m_buffer;
    DimseState& dimse = stream.m_dimse;
    const bool continuing = dimse.pduInProgress();
    const uint32_t length = continuing ? dimse.reader->m_remaining : readBE32(buffer.data() + 2);
    if (length > kMaxPduLength) {
        buffer.clear();
        return false;
    }
    const uint32_t need = continuing ? length : length + 6;
    if (buffer.length() < need) {
        if (buffer.capacity() < need) buffer.resize(need);
        return false;
    }
    if (!dimse.startReader()) {
        static const char kNoReader[] = "[Error] Failed to new PDataTF!\r\n";
        writeLogText(kNoReader, sizeof kNoReader - 1, stream.m_logFile);
        stream.consume(need);
        return true;
    }
    PDataTF& reader = *dimse.reader;
    BufferEx source(buffer.data() + (continuing ? 0 : 1), continuing ? need : need - 1);
    source.SetIncomingOrder(Buffer::kBigEndian);
    source.SetOutgoingOrder(Buffer::kBigEndian);
    reader.ReadPdvs(source);

    if (reader.m_complete == 0) {
        stream.consume(need);
        return true;
    }
    recordCompleteMessage(dimse, stream.m_recorded, srcAddr, srcPort, dstAddr, dstPort, stream.m_logFile,
                          stream.m_startIndex);
    if (reader.m_remaining == 0) {
        dimse.reader.reset();
        stream.consume(need);
    } else {
        stream.consume(need - reader.m_remaining);
    }
    return true;
}
