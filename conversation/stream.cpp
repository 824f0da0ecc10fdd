// The stream record and its PDU loop, which cuts complete Upper Layer PDUs
// from the front of the buffer and dispatches each by its type byte.
#include "conversation/stream.h"

#include "conversation/association.h"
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
// The rest of a P-DATA-TF PDU in which a message ended: PDV items, no header.
const PduDispatch kPDataRest = {4, 6, decodePDataTf};

const PduDispatch* findPdu(uint8_t type) {
    for (const PduDispatch& entry : kPduTable) {
        if (entry.type == type) return &entry;
    }
    return nullptr;
}

}  // namespace

dcmStream::dcmStream(uint32_t categoryMask)
    : m_recorded((categoryMask & kRecordAll) == kRecordAll), m_categoryMask(categoryMask) {}

dcmStream::~dcmStream() = default;

// A handler that wants more bytes leaves them buffered. One that dropped an
// oversized PDU left the buffer empty: the next packet's bytes then begin a
// new run, with that packet's index.
bool dcmStream::waitForMore() {
    if (m_buffer.length() == 0) m_startIndex = kNoPacketIndex;
    return true;
}

bool dcmStream::runPdus(EndpointKey source, EndpointKey destination, uint32_t packetIndex) {
    const uint32_t srcAddr = endpointAddress(source), dstAddr = endpointAddress(destination);
    const uint16_t srcPort = endpointPort(source), dstPort = endpointPort(destination);
    if (m_startIndex == kNoPacketIndex) m_startIndex = packetIndex;
    for (;;) {
        if (m_buffer.length() == 0) {
            m_startIndex = kNoPacketIndex;
            return true;
        }
        const PduDispatch* entry = m_dimse.pduInProgress() ? &kPDataRest : findPdu(m_buffer.at(0));
        if (entry == nullptr) return false;
        if (m_buffer.length() < entry->bytesNeeded) return true;
        if (!entry->handler(*this, srcAddr, srcPort, dstAddr, dstPort)) return waitForMore();
        m_lastPduType = entry->type;
    }
}
