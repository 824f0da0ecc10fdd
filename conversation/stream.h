// One stream record per direction of a connection: its unconsumed bytes, what
// reading its P-DATA-TF keeps (reader, last command field), and its hold on
// the association both directions share.
#pragma once

#include "conversation/association.h"
#include "conversation/resync.h"
#include "conversation/stream_buffer.h"
#include "conversation/tcp_stage.h"
#include "dimse/pdata_tf.h"
#include "account/log_entry.h"
#include "support/endpoint.h"
#include "support/wire.h"

#include <atomic>
#include <cstdint>
#include <string>

// dcmStream: the stream record of one direction of a connection.
class dcmStream {
    // Held once by this record; made before m_dimse, which reads its table.
    dcmAssociation* const m_association;
    const dcmAssociation::Side m_side;

public:
    // A record on the association's side, taking over one hold of it.
    dcmStream(dcmAssociation* association, dcmAssociation::Side side);
    // A record with an association of its own (tests, fuzzing).
    explicit dcmStream(uint32_t categoryMask);
    ~dcmStream();
    dcmStream(const dcmStream&) = delete;
    dcmStream& operator=(const dcmStream&) = delete;

    // Takes a packet's payload and runs the PDU loop over it: read in place
    // when nothing waits before it, else behind what waits; what is left
    // unread is then kept in the buffer. False as runPdus, with the bytes
    // from the offending one on still in the buffer.
    bool receive(const uint8_t* bytes, uint32_t count, const Direction& direction, uint32_t packetIndex);

    // The PDU loop: cuts complete PDUs from the front of the buffer and hands
    // each to its handler. False when the buffer starts with a byte that is
    // not a PDU type, so the stream cannot be DICOM.
    bool runPdus(const Direction& direction, uint32_t packetIndex);

    // The writer of this stream's entries.
    EntryWriter entries() const { return EntryWriter(m_association->log(), m_startIndex); }

    dcmAssociation& association() const { return *m_association; }
    dcmAssociation::Side side() const { return m_side; }
    // The other direction has handled a PDU.
    bool peerDicom() const { return m_association->pdusHandled(otherSide(m_side)) != 0; }

    // The bytes the record holds: itself, its buffer's block, what its TCP
    // stage holds until the bytes before them arrive (each segment's node and
    // block as allocated), the message being
    // assembled (its chunks as allocated) and the association it shares.
    uint64_t heldBytes() const;
    // The first segment of a direction whose SYN was not seen: when it does
    // not begin at a PDU, the association began before the capture.
    void beginStream(const uint8_t* data, uint32_t length, uint32_t packetIndex);
    // A hole of missing bytes before the packet: its entry, and the PDU and
    // the message it cut are dropped; the loop then resynchronises. receiver:
    // whether the receiver's acknowledgement had passed the hole.
    void onGap(uint32_t missing, TcpStage::HoleSeen receiver, const Direction& direction, uint32_t packetIndex);
    // The capture ended: a message still incomplete gets its entry, at the
    // direction's last packet.
    void endOfCapture(const Direction& direction);
    // The message a hole here would cut, as its "message lost" entry names
    // it: "a command set", "the data set of C_STORE_RQ (message ID 6)", "a
    // data set whose command was lost"; empty when none is being read or
    // awaited, or when its loss was said at an earlier hole.
    std::string cutMessage() const;

    StreamBuffer m_buffer;         // the bytes received and not yet consumed
    TcpStage m_tcp;                // puts the direction's segments in sequence
    DimseState m_dimse;
    uint16_t m_lastPduType = 0;    // the type of the last PDU handled, 0 before the first
    // The index of the packet that began the bytes now buffered, kept until
    // the buffer empties (kNoPacketIndex then); entry headers show it.
    uint32_t m_startIndex = kNoPacketIndex;
    // The last packet that brought bytes of this direction.
    uint32_t m_lastPacketIndex = kNoPacketIndex;
    // The largest PDU length this direction accepts.
    uint32_t pduBound() const {
        return m_association->associationSeen() ? kMaxPduLength : kMaxPduLengthWithoutAssociation;
    }
    // The last PDU this direction handled was an A-ASSOCIATE or a P-DATA-TF:
    // its association is live, and no A-ASSOCIATE belongs inside it.
    bool associationLive() const { return m_lastPduType == 1 || m_lastPduType == 2 || m_lastPduType == 4; }
    // What the header search has examined, over every search of this direction.
    uint64_t searchExamined() const { return m_search.examined(); }

private:
    // Ends a run of the loop that waits for more bytes.
    bool waitForMore();
    // A PDU longer than the bound: its entry; its bytes are dropped as they
    // come, never buffered. A PDU above the receiver's maximum: its note.
    void skipPdu(const Direction& direction, uint32_t length);
    void noteOverMaximum(const Direction& direction, uint32_t length, uint32_t maximum, uint32_t packetIndex);
    uint64_t m_skipping = 0;         // bytes of a skipped PDU still to come
    // The PDU skipped after a hole carries the last fragment of a data set:
    // where it ends, the message ends.
    bool m_skipEndsMessage = false;
    // After a gap: drops bytes up to the next plausible PDU header; wait set
    // when more bytes are needed first.
    void resynchronise(const Direction& direction, bool& wait);

    // The buffer does not begin at a PDU (after a gap or a start in the
    // middle): the loop looks for the next PDU header first.
    bool m_resync = false;
    bool m_midStream = false;        // the direction began before the capture
    PduSearch m_search;
    // A hole whose header was lost while the receiver is still waiting for
    // its bytes: what follows them is the sender's choice. The receiver's
    // acknowledgement tells, where one was seen: it has not passed the hole;
    // else the other direction has said nothing since this one's bytes
    // before it. Nothing is searched until the other direction has handled a
    // PDU after the hole (its count past m_peerPdusAwaited); the search
    // starts at the bytes that come after that.
    bool m_awaitPeer = false;
    uint32_t m_peerPdusAwaited = 0;
    uint32_t m_peerPdusAtBytes = 0;  // the other's PDUs when this direction's bytes last came in order
    // The entries of holes said before the stream showed itself as DICOM.
    void reportDeferredGaps(const Direction& direction);
    // Bytes dropped by the search since the hole (since the first byte, for
    // a direction that began before the capture).
    uint64_t m_skipped = 0;
    // Bytes searched while neither direction had shown a PDU, over every
    // search: what a stream that is not DICOM costs is bounded.
    uint64_t m_searchedUnknown = 0;
    uint64_t m_unreportedMissing = 0;  // gaps before the stream showed itself as DICOM
    uint32_t m_unreportedIndex = kNoPacketIndex;
    std::string m_unreportedLost;    // the message the last of them cut
    // A hole came between messages: what it took is told by the PDU the
    // search finds behind it, and said with the hole's packet index.
    bool m_holeBetweenMessages = false;
    uint32_t m_holeIndex = kNoPacketIndex;
};
