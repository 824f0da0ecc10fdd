// The stream record and its PDU loop, which cuts complete Upper Layer PDUs
// from the front of the buffer and dispatches each by its type byte.
#include "conversation/stream.h"

#include "conversation/pdu_handlers.h"
#include "account/logger.h"
#include "account/options.h"

#include <new>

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

// The other side's PDUs count from the record's making, as if its bytes had
// come in order then.
dcmStream::dcmStream(dcmAssociation* association, dcmAssociation::Side side)
    : m_association(association), m_side(side), m_dimse(association->syntaxes()),
      m_peerPdusAtBytes(association->pdusHandled(otherSide(side))) {}

namespace {

dcmAssociation* ownAssociation(uint32_t categoryMask) {
    dcmAssociation* association = dcmAssociation::create(categoryMask);
    if (association == nullptr) throw std::bad_alloc();
    return association;
}

}  // namespace

dcmStream::dcmStream(uint32_t categoryMask) : dcmStream(ownAssociation(categoryMask), dcmAssociation::kMaker) {}

dcmStream::~dcmStream() { m_association->release(); }

// The association counts for each of its two records: the sum over all
// records errs on the high side.
uint64_t dcmStream::heldBytes() const {
    return sizeof(dcmStream) + sizeof(dcmAssociation) + m_buffer.capacity() + m_tcp.heldCost() +
           pdataHeldBytes(m_dimse.reader.get());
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
    // Bytes that arrive in order, not released later from the TCP stage.
    if (packetIndex == m_lastPacketIndex) m_peerPdusAtBytes = m_association->pdusHandled(otherSide(m_side));
    if (m_buffer.length() == 0) {
        m_buffer.lend(bytes, count);
    } else if (!m_buffer.append(bytes, count)) {
        theLogger().write(2, sizeof kNoMemory - 1, kNoMemory);
    }
    const bool dicom = runPdus(direction, packetIndex);
    // What is left is the buffer's own before the bytes lent go away (the
    // account of a broken stream shows them after the call).
    if (!m_buffer.keep()) theLogger().write(2, sizeof kNoMemory - 1, kNoMemory);
    return dicom;
}

bool dcmStream::runPdus(const Direction& direction, uint32_t packetIndex) {
    if (m_startIndex == kNoPacketIndex) m_startIndex = packetIndex;
    for (;;) {
        // A run ends where a PDU ends with nothing behind it.
        if (m_buffer.length() == 0) {
            if (!m_dimse.pduInProgress()) m_startIndex = kNoPacketIndex;
            return true;
        }
        if (m_skipping != 0) {
            const uint32_t count = m_skipping < m_buffer.length() ? static_cast<uint32_t>(m_skipping) : m_buffer.length();
            m_buffer.consume(count);
            m_skipping -= count;
            if (m_skipping == 0 && m_skipEndsMessage) {
                m_skipEndsMessage = false;
                m_dimse.dataSetPending = m_dimse.lossNamed = false;
            }
            continue;
        }
        if (m_resync) {
            bool wait = false;
            resynchronise(direction, wait);
            if (wait) return waitForMore();
        }
        const PduDispatch* entry = m_dimse.pduInProgress() ? &kPDataRest : findPdu(m_buffer.at(0));
        if (entry == nullptr) return false;
        const bool header = entry != &kPDataRest;
        uint32_t length = 0;
        if (header) {
            if (!readPduHeader(m_buffer, length)) return true;
            if (length > pduBound()) {
                skipPdu(direction, length);
                continue;
            }
            // A header reached by its predecessor's length after a hole shows
            // the stream as DICOM as much as one found by the search.
            reportDeferredGaps(direction);
        }
        if (m_buffer.length() < entry->bytesNeeded) return true;
        const PduProgress progress = entry->handler(*this, length, direction);
        m_buffer.consume(progress.consumed);
        // The buffer grows with the bytes that arrive, never to the length
        // a PDU declares.
        if (progress.needed != 0) return waitForMore();
        uint32_t receiverMaximum = 0;
        if (header && m_association->announcedMaximum(otherSide(m_side), receiverMaximum) && receiverMaximum != 0 &&
            length > receiverMaximum)
            noteOverMaximum(direction, length, receiverMaximum, packetIndex);
        m_lastPduType = entry->type;
        m_association->handledPdu(m_side);
        reportDeferredGaps(direction);
    }
}
