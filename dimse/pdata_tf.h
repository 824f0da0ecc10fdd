// The P-DATA-TF reader: collects the PDV fragments of one DIMSE message across
// PDUs, for one direction of an association.
#pragma once

#include "dicom/transfer_syntax.h"
#include "support/byte_buffer.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>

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

// The transfer syntax of each presentation context ID of an association, as
// the association PDUs named it: one byte per ID. Once the answer is read,
// both directions share one table; it is not changed after that (a later
// association PDU starts a table of its own), so both may read it at once.
class TransferSyntaxTable {
public:
    TransferSyntaxTable();
    TransferSyntaxTable(const TransferSyntaxTable&) = delete;
    TransferSyntaxTable& operator=(const TransferSyntaxTable&) = delete;

    // Enters the UID of length bytes (a trailing NUL or space pad is not part
    // of it) for the ID.
    void set(uint8_t id, const uint8_t* uid, uint32_t length);
    // The syntax entered for the ID; false when none was.
    bool find(uint8_t id, DcmTransferSyntax& syntax) const;
    // Every ID entered, with its syntax.
    std::map<uint8_t, DcmTransferSyntax> entries() const;

private:
    friend class SharedSyntaxes;
    static constexpr uint8_t kNone = 0xFF;
    uint8_t m_syntaxes[256];
    std::atomic<uint32_t> m_holders{1};
};

// A counted handle on a table; copies on two threads are safe.
class SharedSyntaxes {
public:
    SharedSyntaxes() = default;
    SharedSyntaxes(const SharedSyntaxes& other);
    SharedSyntaxes& operator=(const SharedSyntaxes& other);
    ~SharedSyntaxes() { release(); }

    // Replaces the handle's table by a new empty one; false (and no table)
    // when it cannot be allocated.
    bool startNew();
    TransferSyntaxTable* get() const { return m_table; }

private:
    void release();
    TransferSyntaxTable* m_table = nullptr;
};

// What reading P-DATA-TF keeps of one direction between its PDUs: the reader
// of the message being assembled, the transfer syntax of each presentation
// context (filled by the association PDUs), and the command field of the last
// command set, under which a data set without one is recorded.
struct DimseState {
    std::unique_ptr<PDataTF> reader;  // null between messages
    SharedSyntaxes transferSyntaxes;
    uint16_t lastCommandField = 0;

    // The transfer syntax of a context: Implicit VR Little Endian when none
    // was named for it.
    DcmTransferSyntax syntaxOf(uint8_t contextId) const;

    // A P-DATA-TF PDU is still being read: its remaining PDV items follow at
    // the front of the stream without a PDU header.
    bool pduInProgress() const { return reader != nullptr && reader->m_remaining != 0; }
    // Makes the reader when there is none; false when it cannot be allocated.
    bool startReader();
};

// Test seam: when set, the next reader cannot be allocated.
void failNextPDataAllocation(bool fail);
