// The P-DATA-TF reader: collects the PDV fragments of one DIMSE message across
// PDUs, for one direction of an association.
#pragma once

#include "support/byte_buffer.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>

// PDataTF: the P-DATA-TF reader, one per direction at most, between messages
// none.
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

    uint8_t m_pduType = 4;          // the type of the PDUs read: always P-DATA-TF
    uint8_t m_reserved = 0;         // the reserved byte of the current PDU, read and never used
    // Bytes of the current PDU not yet read: 0 when the stream's next bytes are
    // a PDU header, else they are further PDV items of a PDU already begun.
    uint32_t m_remaining = 0;
    LinkedBuffer m_accumulator;     // the fragments of the message being assembled
    // A flag kept as a number (1 or 0): the last read ended on a fragment
    // marked last, so a message is complete in the accumulator.
    uint32_t m_complete = 0;
    uint32_t m_itemLength = 0;      // of the PDV item being read
    uint8_t m_contextId = 0;        // of the PDV item being read
    uint8_t m_controlHeader = 0;    // of the PDV item being read: 0x02 last fragment, 0x01 command
    uint8_t m_messageContextId = 0; // the context ID of the last item read, taken over when a read ends
    // A fragment of the message being assembled could not be kept (no memory):
    // the message is incomplete and is not decoded.
    bool m_fragmentLost = false;
    // The first bytes of the message being assembled, kept to tell its
    // encoding where no A-ASSOCIATE named it.
    uint8_t m_head[8] = {};
    uint32_t m_headLength = 0;
};

// What reading P-DATA-TF keeps of one direction between its PDUs: the reader
// of the message being assembled, the transfer syntax of each presentation
// context (filled by the association PDUs), and the command field of the last
// command set, under which a data set without one is recorded.
struct DimseState {
    std::unique_ptr<PDataTF> reader;  // null between messages
    std::map<uint8_t, std::string> transferSyntaxes;
    uint16_t lastCommandField = 0;
    // The message ID (or the one responded to) of the last command set.
    uint16_t lastMessageId = 0;
    bool messageIdKnown = false;
    // After a gap, a command is taken only when it is whole from its group
    // length on; a data set only behind such a command, on its context.
    bool afterGap = false;
    bool contextChecked = false;  // the next data set must be on acceptedContext
    uint8_t acceptedContext = 0;

    // A P-DATA-TF PDU is still being read: its remaining PDV items follow at
    // the front of the stream without a PDU header.
    bool pduInProgress() const { return reader != nullptr && reader->m_remaining != 0; }
    // Makes the reader when there is none; false when it cannot be allocated.
    bool startReader();
};

// The bytes a reader holds (0 for none).
uint64_t pdataHeldBytes(const PDataTF* reader);

// Test seam: when set, the next reader cannot be allocated.
void failNextPDataAllocation(bool fail);
