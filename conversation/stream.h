// One stream record per sending TCP endpoint: its unconsumed bytes, its
// P-DATA-TF reader, the transfer syntax of each presentation context and the
// recording state of its association.
#pragma once

#include "conversation/stream_buffer.h"
#include "support/endpoint.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <string>

class PDataTF;
class AssociationLog;

class dcmStream {
public:
    explicit dcmStream(uint32_t categoryMask);
    ~dcmStream();
    dcmStream(const dcmStream&) = delete;
    dcmStream& operator=(const dcmStream&) = delete;

    // The PDU loop: cuts complete PDUs from the front of the buffer and hands
    // each to its handler. False when the buffer starts with a byte that is
    // not a PDU type, so the stream cannot be DICOM.
    bool runPdus(EndpointKey source, EndpointKey destination, uint32_t packetIndex);

    // P-DATA-TF handler (dimse/). True when bytes were consumed.
    bool onPDataTF(uint32_t srcAddr, uint16_t srcPort, uint32_t dstAddr, uint16_t dstPort);
    // A P-DATA-TF PDU is still being read: its remaining PDV items follow at
    // the front of the buffer without a PDU header.
    bool pduInProgress() const;

    // Ends a run of the loop that waits for more bytes.
    bool waitForMore();

    // The bytes the record holds: its buffer, the message being assembled,
    // its maps.
    uint64_t heldBytes() const;

    // Consumes count bytes from the front of the buffer.
    void consume(uint32_t count) { m_buffer.consume(count); }

    StreamBuffer m_buffer;
    PDataTF* m_pdata = nullptr;
    std::map<uint8_t, std::string> m_transferSyntaxes;
    uint16_t m_lastPduType = 0;
    uint16_t m_lastCommandField = 0;
    bool m_recorded;
    uint32_t m_categoryMask;
    uint32_t m_startIndex = kNoPacketIndex;
    // Atomic because a record going on one thread looks at every record's file
    // (any may share it) while another thread opens its own.
    std::atomic<AssociationLog*> m_logFile{nullptr};
};

// Releases the record's P-DATA-TF reader (defined beside the reader).
void deletePDataReader(PDataTF* reader);
// The bytes a reader holds (0 for none).
uint64_t pdataHeldBytes(const PDataTF* reader);

// Handler of one PDU type: called with the PDU at the front of the stream's
// buffer; true when it consumed a PDU (or, for P-DATA-TF, made progress),
// false when it needs more bytes.
typedef bool (*PduHandler)(dcmStream& stream, uint32_t srcAddr, uint16_t srcPort, uint32_t dstAddr,
                           uint16_t dstPort);
