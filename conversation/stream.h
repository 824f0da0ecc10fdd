// One stream record per sending TCP endpoint: its unconsumed bytes, what
// reading its P-DATA-TF keeps (reader, transfer syntax of each presentation
// context, last command field) and the recording state of its association.
#pragma once

#include "conversation/stream_buffer.h"
#include "dimse/pdata_tf.h"
#include "account/log_entry.h"
#include "support/endpoint.h"

#include <atomic>
#include <cstdint>

// dcmStream: the stream record of one direction of a connection.
class dcmStream {
public:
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
    EntryWriter entries() const { return EntryWriter(m_logFile, m_startIndex); }

    // The bytes the record holds: itself, its buffer's block, the message
    // being assembled (its chunks as allocated) and its transfer syntax table.
    uint64_t heldBytes() const;

    StreamBuffer m_buffer;         // the bytes received and not yet consumed
    DimseState m_dimse;
    uint16_t m_lastPduType = 0;    // the type of the last PDU handled, 0 before the first
    bool m_recorded;               // the association's entries are written
    uint32_t m_categoryMask;       // the recording categories chosen when the record was made
    // The index of the packet that began the bytes now buffered, kept until
    // the buffer empties (kNoPacketIndex then); entry headers show it.
    uint32_t m_startIndex = kNoPacketIndex;
    // Atomic because a record going on one thread looks at every record's file
    // (any may share it) while another thread opens its own.
    std::atomic<AssociationLog*> m_logFile{nullptr};
    // The log of an earlier association on this stream, which a new
    // A-ASSOCIATE-RQ replaced; the table closes it once the peer lets go.
    AssociationLog* m_retiredLog = nullptr;

private:
    // Ends a run of the loop that waits for more bytes.
    bool waitForMore();
};
