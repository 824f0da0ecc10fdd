// The stream record and its PDU loop, which cuts complete Upper Layer PDUs
// from the front of the buffer and dispatches each by its type byte.
#include "conversation/stream.h"

#include "conversation/pdu_handlers.h"
#include "account/options.h"

namespace {

// How the buffer waits for the rest of a PDU of the type.
enum class Waiting {
    AsItComes,  // the block grows by what each packet brings
    Whole,      // the block is grown once to hold the whole PDU
};

struct PduDispatch {
    uint8_t type;
    uint32_t bytesNeeded;  // buffered bytes before the handler is called
    PduHandler handler;
    Waiting waiting;
};

// 74 bytes: the header and fixed fields of an A-ASSOCIATE-RQ/AC; 10: the header
// and the four fixed bytes of the short PDUs.
const PduDispatch kPduTable[] = {
    {1, 74, decodeAssociateRq, Waiting::AsItComes},
    {2, 74, decodeAssociateAc, Waiting::AsItComes},
    {3, 10, decodeAssociateRj, Waiting::AsItComes},
    {4, 6, decodePDataTf, Waiting::Whole},
    {5, 10, decodeReleaseRq, Waiting::AsItComes},
    {6, 10, decodeReleaseRp, Waiting::AsItComes},
    {7, 10, decodeAbort, Waiting::AsItComes},
};
// The rest of a P-DATA-TF PDU in which a message ended: PDV items, no header.
const PduDispatch kPDataRest = {4, 6, decodePDataTf, Waiting::Whole};

// The most a buffer is grown ahead for a whole P-DATA-TF PDU.
constexpr uint32_t kWholeGrowth = 6 + 65535;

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

uint64_t dcmStream::heldBytes() const {
    uint64_t n = sizeof(dcmStream) + m_buffer.capacity() + m_tcp.heldBytes() + pdataHeldBytes(m_dimse.reader.get());
    for (const auto& syntax : m_dimse.transferSyntaxes) n += 64 + syntax.second.capacity();
    return n;
}

// Bytes a handler waits for stay buffered. When it dropped everything (an
// oversized PDU), the next packet's bytes begin a new run, with that
// packet's index.
bool dcmStream::waitForMore() {
    if (m_buffer.length() == 0) m_startIndex = kNoPacketIndex;
    return true;
}

bool dcmStream::runPdus(const Direction& direction, uint32_t packetIndex) {
    if (m_startIndex == kNoPacketIndex) m_startIndex = packetIndex;
    for (;;) {
        if (m_buffer.length() == 0) {
            m_startIndex = kNoPacketIndex;
            return true;
        }
        if (m_skipping != 0) {
            const uint32_t count = m_skipping < m_buffer.length() ? static_cast<uint32_t>(m_skipping) : m_buffer.length();
            m_buffer.consume(count);
            m_skipping -= count;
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
        const uint32_t length = header && m_buffer.length() >= 6 ? readBE32(m_buffer.data() + 2) : 0;
        if (length > pduBound()) {
            skipPdu(direction, length);
            continue;
        }
        if (m_buffer.length() < entry->bytesNeeded) return true;
        const PduProgress progress = entry->handler(*this, direction);
        m_buffer.consume(progress.consumed);
        if (progress.needed != 0) {
            // Grown ahead only as far as a PDU of the classic 64 KiB bound:
            // what a longer one declares is taken as its bytes come.
            if (entry->waiting == Waiting::Whole && m_buffer.capacity() < progress.needed &&
                progress.needed <= kWholeGrowth)
                m_buffer.resize(progress.needed);
            return waitForMore();
        }
        if (header && m_receiverAnnounced && m_receiverMaximum != 0 && length > m_receiverMaximum)
            noteOverMaximum(direction, length, packetIndex);
        m_lastPduType = entry->type;
    }
}
