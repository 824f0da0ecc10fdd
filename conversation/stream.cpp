// The stream record and its PDU loop, which cuts complete Upper Layer PDUs
// from the front of the buffer and dispatches each by its type byte.
#include "conversation/stream.h"

#include "conversation/pdu_handlers.h"
#include "account/logger.h"
#include "account/options.h"

namespace {

struct PduDispatch {
    uint8_t type;
    uint32_t bytesNeeded;  // buffered bytes before the handler is called
    PduHandler handler;
};

// 74 bytes: the header and fixed fields of an A-ASSOCIATE-RQ/AC; 10: the header
// and the four fixed bytes of the short PDUs.
const PduDispatch kPduTable[] = {
    {1, 74, decodeAssociateRq},
    {2, 74, decodeAssociateAc},
    {3, 10, decodeAssociateRj},
    {4, 6, decodePDataTf},
    {5, 10, decodeReleaseRq},
    {6, 10, decodeReleaseRp},
    {7, 10, decodeAbort},
};
// The rest of a P-DATA-TF PDU: PDV items or a part of one, no header. Any
// byte of it takes the reading on.
const PduDispatch kPDataRest = {4, 1, decodePDataTf};

const PduDispatch* findPdu(uint8_t type) {
    for (const PduDispatch& entry : kPduTable) {
        if (entry.type == type) return &entry;
    }
    return nullptr;
}

}  // namespace

dcmStream::dcmStream(uint32_t categoryMask)
    : m_recorded((categoryMask & kRecordAll) == kRecordAll), m_categoryMask(categoryMask) {}

// The table closes a replaced log as soon as the packet that replaced it is
// handled; a record used on its own (tests, fuzzing) closes it here.
dcmStream::~dcmStream() { closeAssociationLog(m_retiredLog); }

// A transfer syntax table shared by both directions counts for each: the
// sum over all records errs on the high side.
uint64_t dcmStream::heldBytes() const {
    uint64_t n = sizeof(dcmStream) + m_buffer.capacity() + pdataHeldBytes(m_dimse.reader.get());
    if (m_dimse.transferSyntaxes.get() != nullptr) n += sizeof(TransferSyntaxTable);
    return n;
}

// Bytes a handler waits for stay buffered. When nothing is left of an
// unfinished PDU (an oversized one was dropped), the next packet's bytes
// begin a new run, with that packet's index.
bool dcmStream::waitForMore() {
    if (m_buffer.length() == 0 && !m_dimse.pduInProgress()) m_startIndex = kNoPacketIndex;
    return true;
}

bool dcmStream::receive(const uint8_t* bytes, uint32_t count, const Direction& direction, uint32_t packetIndex) {
    static const char kNoMemory[] = "[Error] Faile to alloc memory!\r\n";
    if (m_buffer.length() == 0) {
        m_buffer.lend(bytes, count);
    } else if (!m_buffer.append(bytes, count)) {
        theLogger().write(2, sizeof kNoMemory - 1, kNoMemory);
    }
    if (!runPdus(direction, packetIndex)) return false;
    if (!m_buffer.keep()) theLogger().write(2, sizeof kNoMemory - 1, kNoMemory);
    return true;
}

bool dcmStream::runPdus(const Direction& direction, uint32_t packetIndex) {
    if (m_startIndex == kNoPacketIndex) m_startIndex = packetIndex;
    for (;;) {
        // A run ends where a PDU ends with nothing behind it.
        if (m_buffer.length() == 0) {
            if (!m_dimse.pduInProgress()) m_startIndex = kNoPacketIndex;
            return true;
        }
        const PduDispatch* entry = m_dimse.pduInProgress() ? &kPDataRest : findPdu(m_buffer.at(0));
        if (entry == nullptr) return false;
        if (m_buffer.length() < entry->bytesNeeded) return true;
        const PduProgress progress = entry->handler(*this, direction);
        m_buffer.consume(progress.consumed);
        // The buffer grows with the bytes that arrive, never to the length
        // a PDU declares.
        if (progress.needed != 0) return waitForMore();
        m_lastPduType = entry->type;
    }
}
