// Holes in a direction's bytes: the entry that names one, the PDU and the
// message it cut dropped, and the PDU loop picking the stream up again: at
// the end of the PDU the hole cut when its header was read, else at the next
// plausible PDU header; the same for a direction that began before the
// capture.
#include "conversation/pdu_handlers.h"
#include "conversation/resync.h"
#include "conversation/stream.h"
#include "dimse/command_records.h"
#include "account/entry_text.h"
#include "account/logger.h"
#include "support/wire.h"

#include <cstdio>
#include <string>

namespace {

// How far the loop looks for a PDU header, over all its searches, in a stream
// of which neither direction has shown itself as DICOM: through one whole
// PDU of the longest such a stream may carry, so that a direction captured
// alone is followed from its first PDU. Past it the bytes are dropped unread
// until the other direction shows a PDU.
constexpr uint64_t kSearchOfUnknownStream = 6 + static_cast<uint64_t>(kMaxPduLengthWithoutAssociation);

// An entry of its direction line alone, as the association PDUs' entries end.
void writeEntry(const dcmStream& stream, const Direction& direction, const char* title, uint32_t packetIndex) {
    if (!stream.association().recorded() || theLogger().threshold() > 2) return;
    const EntryWriter entries(stream.association().log(), packetIndex);
    entries.header(direction, (std::string(title) + "\r\n").c_str());
    entries.end();
}

}  // namespace

void dcmStream::beginStream(const uint8_t* data, uint32_t length, uint32_t packetIndex) {
    uint32_t at = 0;
    const HeaderSearch found = findPduHeader(data, length, kMaxPduLength, at);
    // A direction that begins with its A-ASSOCIATE (or the answer to one)
    // begins with its association; only the request begins at a message.
    if (found != HeaderSearch::None && at == 0 && data[0] <= 3) {
        m_dimse.afterGap = data[0] != 1;
        return;
    }
    m_dimse.afterGap = true;
    m_resync = true;
    m_midStream = true;
    m_skipped = 0;
    m_unreportedIndex = packetIndex;
}

std::string dcmStream::cutMessage() const {
    if (m_dimse.lossNamed) return std::string();
    // The message being read: in the reader (an item of the PDU being read
    // tells whether a command set), in the first bytes of a P-DATA-TF PDU
    // still buffered, or the data set its command announced.
    const PDataTF* reader = m_dimse.reader.get();
    bool commandSet = false;
    if (reader != nullptr && (reader->messageStarted() || reader->m_fragmentLost || m_dimse.itemRead)) {
        commandSet = (reader->m_controlHeader & 0x01) != 0;
    } else if (!m_dimse.pduInProgress() && m_buffer.length() >= 12 && m_buffer.at(0) == 4) {
        commandSet = (m_buffer.at(11) & 0x01) != 0;
    } else if (!m_dimse.dataSetPending) {
        return std::string();
    }
    if (commandSet) return "a command set";
    if (m_dimse.lastCommandField == 0) return "a data set whose command was lost";
    std::string lost = "the data set of " + commandName(m_dimse.lastCommandField);
    if (m_dimse.messageIdKnown) lost += " (message ID " + std::to_string(m_dimse.lastMessageId) + ")";
    return lost;
}

void dcmStream::onGap(uint32_t missing, TcpStage::HoleSeen receiver, const Direction& direction,
                       uint32_t packetIndex) {
    const std::string cut = cutMessage();
    const std::string lost = cut.empty() ? cut : entry_text::kLostPrefix + cut;
    // Where the PDU being read ends, from the first missing byte on: known
    // once its header was read, and then the stream goes on at that end,
    // never at a header looked for inside the PDU.
    bool known = !m_resync;
    uint64_t rest = 0;
    bool endsMessage = false;
    if (!known) {
    } else if (m_skipping != 0) {
        rest = m_skipping;
        endsMessage = m_skipEndsMessage;
    } else if (m_dimse.pduInProgress()) {
        rest = m_dimse.pduLeft - m_buffer.length();
        // One data set fragment runs to the PDU's end and is its message's last.
        const PDataTF* reader = m_dimse.reader.get();
        endsMessage = reader != nullptr && (reader->m_controlHeader & 0x01) == 0 && m_dimse.lastFragment &&
                      m_dimse.fragmentLeft != 0 && m_dimse.fragmentLeft == m_dimse.pduLeft;
    } else if (uint32_t length = 0; readPduHeader(m_buffer, length)) {
        rest = kPduHeaderSize + static_cast<uint64_t>(length) - m_buffer.length();
    } else {
        known = false;
    }
    // The hole ends between messages: what it took began the next one.
    const bool between = !m_resync && (cut.empty() ? !m_dimse.lossNamed : endsMessage && missing >= rest);
    if (m_lastPduType == 0) {
        // Not yet known as DICOM: said once the stream shows a PDU.
        if (m_unreportedMissing == 0) m_unreportedIndex = packetIndex;
        m_unreportedMissing += missing;
        if (!lost.empty()) m_unreportedLost = lost;
    } else {
        char title[64];
        std::snprintf(title, sizeof title, "%s%u bytes missing", entry_text::kGapPrefix, missing);
        writeEntry(*this, direction, title, packetIndex);
        if (!lost.empty()) writeEntry(*this, direction, lost.c_str(), packetIndex);
    }
    // What was known of the message being read ends here: the bytes behind
    // the hole may belong to another.
    m_dimse.onGap(!cut.empty());
    m_buffer.clear();
    m_search.reset();
    m_startIndex = kNoPacketIndex;
    if (known && missing <= rest) {
        m_skipping = rest - missing;
        m_skipEndsMessage = endsMessage && m_skipping != 0;
        if (endsMessage && m_skipping == 0) m_dimse.lossNamed = false;
        return;
    }
    m_skipping = 0;
    m_skipEndsMessage = false;
    if (between && !m_holeBetweenMessages) {
        m_holeBetweenMessages = true;
        m_holeIndex = packetIndex;
        if (endsMessage) m_dimse.lossNamed = false;
    }
    // The header itself was lost: the search. A search still going on since
    // an earlier hole counts on.
    if (!m_resync) m_skipped = 0;
    m_resync = true;
    // The other direction's answers tell nothing where its acknowledgement
    // is seen: it may answer an earlier message while it waits for the hole.
    const uint32_t peerPdus = m_association->pdusHandled(otherSide(m_side));
    const bool awaited = receiver == TcpStage::HoleSeen::Awaited ||
                         (receiver == TcpStage::HoleSeen::Unknown && peerPdus == m_peerPdusAtBytes);
    if (!m_awaitPeer && peerDicom() && associationLive() && awaited) {
        m_awaitPeer = true;
        m_peerPdusAwaited = peerPdus;
    }
}

void dcmStream::reportDeferredGaps(const Direction& direction) {
    if (m_unreportedMissing == 0) return;
    char title[64];
    std::snprintf(title, sizeof title, "%s%llu bytes missing", entry_text::kGapPrefix,
                  static_cast<unsigned long long>(m_unreportedMissing));
    writeEntry(*this, direction, title, m_unreportedIndex);
    if (!m_unreportedLost.empty()) writeEntry(*this, direction, m_unreportedLost.c_str(), m_unreportedIndex);
    m_unreportedMissing = 0;
    m_unreportedLost.clear();
}

void dcmStream::endOfCapture(const Direction& direction) {
    const std::string cut = cutMessage();
    if (cut.empty()) return;
    const std::string title = entry_text::kLostPrefix + cut + "; the capture ended before its last fragment";
    writeEntry(*this, direction, title.c_str(), m_lastPacketIndex);
}

void dcmStream::resynchronise(const Direction& direction, bool& wait) {
    wait = false;
    const bool unknown = m_lastPduType == 0 && !peerDicom();
    if (m_awaitPeer && m_association->pdusHandled(otherSide(m_side)) == m_peerPdusAwaited) {
        m_skipped += m_buffer.length();
        m_buffer.clear();
        wait = true;
        return;
    }
    m_awaitPeer = false;
    if (unknown && m_searchedUnknown > kSearchOfUnknownStream) {
        m_skipped += m_buffer.length();
        m_buffer.clear();
        m_search.reset();
        wait = true;
        return;
    }
    uint32_t at = 0;
    const HeaderSearch found =
        m_search.find(m_buffer.data(), m_buffer.length(), kMaxPduLength, associationLive(), at);
    m_skipped += at;
    if (unknown) m_searchedUnknown += at;
    m_buffer.consume(at);
    if (found != HeaderSearch::Found) {
        wait = true;
        return;
    }
    m_resync = false;
    char title[128];
    if (m_midStream) {
        m_midStream = false;
        if (m_skipped == 0)
            std::snprintf(title, sizeof title, "%s; the capture starts at a PDU, no bytes skipped", entry_text::kMidStream);
        else
            std::snprintf(title, sizeof title, "%s; %llu bytes skipped", entry_text::kMidStream,
                          static_cast<unsigned long long>(m_skipped));
        writeEntry(*this, direction, title, m_unreportedIndex);
    }
    reportDeferredGaps(direction);
    const bool pdata = m_buffer.at(0) == 4;
    const bool dataSet = pdata && (m_buffer.at(11) & 0x01) == 0;
    if (m_holeBetweenMessages) {
        m_holeBetweenMessages = false;
        // With bytes skipped before the PDU found, the hole cut the PDU that
        // began the next message, its command; with none, it took whole
        // PDUs, a command at least when a P-DATA-TF follows.
        if (m_skipped != 0 || pdata) {
            writeEntry(*this, direction,
                       (entry_text::kLostPrefix +
                        std::string(m_skipped == 0 && dataSet ? "a data set whose command was lost" : "a command set"))
                           .c_str(),
                       m_holeIndex);
            m_dimse.lossNamed = true;
        }
    }
    // Only a data set found goes on with the message named last; anything
    // else begins one of its own.
    if (!dataSet) m_dimse.lossNamed = false;
}

void dcmStream::skipPdu(const Direction& direction, uint32_t length) {
    char title[128];
    std::snprintf(title, sizeof title, "%s%u bytes skipped: longer than %u bytes", entry_text::kPduPrefix, length, pduBound());
    writeEntry(*this, direction, title, m_startIndex);
    m_skipping = 6 + static_cast<uint64_t>(length);
    m_skipEndsMessage = false;
}

void dcmStream::noteOverMaximum(const Direction& direction, uint32_t length, uint32_t maximum, uint32_t packetIndex) {
    char title[128];
    std::snprintf(title, sizeof title, "%s%u bytes: longer than the maximum of %u bytes its receiver announced",
                  entry_text::kPduPrefix, length, maximum);
    writeEntry(*this, direction, title, packetIndex);
}
