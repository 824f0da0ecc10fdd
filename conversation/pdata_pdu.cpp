// P-DATA-TF PDUs in the PDU loop: the PDU is framed here, its PDV items are
// read by the stream's reader, and a completed message is decoded and recorded.
#include "conversation/pdu_handlers.h"

#include "dimse/message.h"
#include "account/log_entry.h"

namespace {

// The rest of a PDU in which a message ended: rest bytes of PDV items. It is
// buffered whole unless the buffer was lost to an allocation failure.
PduProgress frameRest(const StreamBuffer& buffer, uint32_t rest) {
    return buffer.length() < rest ? incomplete(0, rest) : handled(rest);
}

}  // namespace

PduProgress decodePDataTf(dcmStream& stream, const Direction& direction) {
    const EntryWriter entries = stream.entries();
    const StreamBuffer& buffer = stream.m_buffer;
    DimseState& dimse = stream.m_dimse;
    const bool continuing = dimse.pduInProgress();
    const PduProgress frame = continuing ? frameRest(buffer, dimse.reader->m_remaining) : framePdu(buffer);
    if (frame.needed != 0) return frame;
    const uint32_t size = frame.consumed;
    if (!dimse.startReader()) {
        static const char kNoReader[] = "[Error] Failed to new PDataTF!\r\n";
        entries.text(kNoReader, sizeof kNoReader - 1);
        return handled(size);
    }
    PDataTF& reader = *dimse.reader;
    BufferEx source(buffer.data() + (continuing ? 0 : 1), continuing ? size : size - 1);
    source.SetIncomingOrder(Buffer::kBigEndian);
    source.SetOutgoingOrder(Buffer::kBigEndian);
    reader.ReadPdvs(source);

    if (reader.m_complete == 0) return handled(size);
    recordCompleteMessage(dimse, stream.m_recorded, entries, direction);
    if (reader.m_remaining == 0) {
        dimse.reader.reset();
        return handled(size);
    }
    return handled(size - reader.m_remaining);
}
