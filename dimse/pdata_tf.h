// The P-DATA-TF reader: collects the PDV fragments of one DIMSE message across
// PDUs, for one direction of an association.
#pragma once

#include "support/byte_buffer.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>

class PDataTF {
public:
    PDataTF() = default;
    virtual ~PDataTF() = default;
    PDataTF(const PDataTF&) = delete;
    PDataTF& operator=(const PDataTF&) = delete;

    // Reads PDV items from pdu: a PDU header first when no PDU is in progress,
    // then items until the PDU ends or a fragment marked last has been read.
    // A malformed item (length below 2, or running past its PDU) ends the
    // reading of that PDU; the next PDU is read as usual. Always true.
    bool ReadPdvs(Buffer& pdu);

    // Empties the accumulator after a message has been handled.
    void discardMessage();

    uint8_t m_pduType = 4;
    uint8_t m_reserved = 0;
    uint32_t m_remaining = 0;      // bytes of the current PDU not yet read
    LinkedBuffer m_accumulator;    // the fragments of the message being assembled
    uint32_t m_complete = 0;       // the last read ended on a last fragment
    uint32_t m_itemLength = 0;
    uint8_t m_contextId = 0;
    uint8_t m_controlHeader = 0;
    uint8_t m_messageContextId = 0;
    // A fragment of the message being assembled could not be kept (no memory):
    // the message is incomplete and is not decoded.
    bool m_fragmentLost = false;
};

// What reading P-DATA-TF keeps of one direction between its PDUs: the reader
// of the message being assembled, the transfer syntax of each presentation
// context (filled by the association PDUs), and the command field of the last
// command set, under which a data set without one is recorded.
struct DimseState {
    std::unique_ptr<PDataTF> reader;  // null between messages
    std::map<uint8_t, std::string> transferSyntaxes;
    uint16_t lastCommandField = 0;

    // A P-DATA-TF PDU is still being read: its remaining PDV items follow at
    // the front of the stream without a PDU header.
    bool pduInProgress() const { return reader != nullptr && reader->m_remaining != 0; }
    // Makes the reader when there is none; false when it cannot be allocated.
    bool startReader();
};

// Test seam: when set, the next reader cannot be allocated.
void failNextPDataAllocation(bool fail);
