// The P-DATA-TF reader: frames the PDUs and PDV items of one direction of an
// association as their bytes come, and collects the fragments of each DIMSE
// message across PDUs.
#pragma once

#include "dicom/bulk_values.h"
#include "dicom/codec.h"
#include "dicom/transfer_syntax.h"
#include "account/log_entry.h"
#include "support/byte_buffer.h"
#include "support/endpoint.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>

// What a message is read under, as its association says at the message's
// first fragment: a setting changed while the message comes applies from
// the next message on.
struct MessageSettings {
    bool recorded = false;    // its entries are written
    bool saveImages = false;  // C-STORE data sets are saved, film-print images made
    bool shortened = false;   // the shortened account is written
};

// PDataTF: the message being assembled, one per direction at most, between
// messages none.
class PDataTF {
public:
    PDataTF() = default;
    virtual ~PDataTF() = default;
    PDataTF(const PDataTF&) = delete;
    PDataTF& operator=(const PDataTF&) = delete;

    // What of a message's bytes is kept, as decided at its first fragment.
    enum class Keeping : uint8_t {
        Everything,
        // A data set in the given syntax whose long values nothing will read
        // whole: their bytes past the first ones are counted, not kept.
        AllButBulkValues,
        // The same, in the syntax its first bytes show (see inferredSyntax),
        // else the given one: walked once those have come.
        AllButBulkValuesInferred,
        // A message nothing will decode: its bytes are counted only.
        Nothing,
    };
    // A PDV item's header was read: its context ID and control header.
    void itemHeader(uint8_t contextId, uint8_t controlHeader);
    // A fragment of length bytes begins: the first of its message (none
    // came yet) has its first bytes kept aside, decides what is kept, and
    // settles the message's settings and its context's transfer syntax
    // (named: an A-ASSOCIATE named some context's).
    void startFragment(uint32_t length, Keeping keeping, DcmTransferSyntax syntax,
                       const MessageSettings& settings = MessageSettings(), bool named = false);
    // Takes count bytes of a fragment; those kept are copied once. A fragment
    // that cannot be kept (no memory) loses the message: it is not decoded,
    // and the rest of its fragments are dropped as they come.
    void addFragment(const uint8_t* bytes, uint32_t count);
    // Empties the accumulator after a message has been handled.
    void discardMessage();
    // Where no A-ASSOCIATE named the context's transfer syntax: the one the
    // data set's first element shows. Its group must read as a data set's
    // first group in little endian (a big-endian data set reads as group
    // 0x0800 and up); then a VR code behind the tag means explicit VR,
    // anything else implicit. False when neither fits.
    bool inferredSyntax(DcmTransferSyntax& syntax) const;
    // Some byte of the message being assembled came (kept or not).
    bool messageStarted() const { return m_accumulator.IncomingCount() != 0 || m_bytesDropped != 0; }
    // The message's bytes were counted, not kept: it cannot be decoded.
    bool messageDropped() const { return m_bytesDropped != 0; }
    // Some value of the message was not kept whole.
    bool passedBulkValues() const { return m_walker != nullptr && m_walker->passedCount() != 0; }
    // Hands the decoder the values not kept whole.
    void describePassedValues(DcmDecoder& decoder) const;

    LinkedBuffer m_accumulator;      // the fragments of the message being assembled
    // 0x02: the last PDV item read ends the message; 0x01: the message is a
    // command, as the control header of its first fragment says.
    uint8_t m_controlHeader = 0;
    uint8_t m_messageContextId = 0;  // the context ID of the message's first fragment
    // A fragment of the message being assembled could not be kept (no memory):
    // the message is incomplete and is not decoded.
    bool m_fragmentLost = false;
    // The first bytes of the message being assembled, kept to tell its
    // encoding where no A-ASSOCIATE named it.
    uint8_t m_head[8] = {};
    uint32_t m_headLength = 0;
    uint32_t m_headWanted = 0;  // of the first fragment: min(8, its length)
    // Follows the message's elements while m_walking (bulk values pass by);
    // made for the first such message and kept for the next.
    std::unique_ptr<DcmBulkValueWalker> m_walker;
    bool m_walking = false;
    bool m_walkAfterHead = false;  // the walk starts once m_head is complete
    DcmTransferSyntax m_fallbackSyntax = TS_IMPLICIT_LITTLE;  // ... in this syntax when m_head shows none
    bool m_dropping = false;       // Keeping::Nothing
    uint64_t m_bytesDropped = 0;
    // As settled at the message's first fragment.
    MessageSettings m_settings;
    DcmTransferSyntax m_syntax = TS_IMPLICIT_LITTLE;
    bool m_syntaxNamed = false;
};

// The transfer syntax of each presentation context ID of an association, as
// its last association PDU named it: one byte per ID. Both directions read
// the one table while an association PDU of either may refill it: each
// entry is read and written whole.
class TransferSyntaxTable {
public:
    TransferSyntaxTable() { clear(); }
    TransferSyntaxTable(const TransferSyntaxTable&) = delete;
    TransferSyntaxTable& operator=(const TransferSyntaxTable&) = delete;

    // An association PDU names the syntaxes anew: none is entered.
    void clear();
    // Enters the UID of length bytes (a trailing NUL or space pad is not part
    // of it) for the ID.
    void set(uint8_t id, const uint8_t* uid, uint32_t length);
    // The syntax entered for the ID; false when none was.
    bool find(uint8_t id, DcmTransferSyntax& syntax) const;
    // Every ID entered, with its syntax.
    std::map<uint8_t, DcmTransferSyntax> entries() const;
    // Some ID was entered.
    bool named() const { return m_named.load(std::memory_order_relaxed); }

private:
    static constexpr uint8_t kNone = 0xFF;
    std::atomic<uint8_t> m_syntaxes[256];
    std::atomic<bool> m_named{false};
};

// What a reader of a PDU did with the bytes at the front of what it was
// given: consumed bytes are done with; needed is 0 when the PDU (or the part
// of one up to a message's end) was handled, else the number of bytes (from
// the first one not consumed) it waits for.
struct PduProgress {
    uint32_t consumed;
    uint32_t needed;
};

// What reading P-DATA-TF keeps of one direction between its bytes: where it
// is in the current PDU and PDV item, the reader of the message being
// assembled, and the command field of the last command set, under which a
// data set without one is recorded. It reads the transfer syntax of each
// presentation context from its association's table.
struct DimseState {
    explicit DimseState(const TransferSyntaxTable& syntaxTable) : syntaxes(syntaxTable) {}

    std::unique_ptr<PDataTF> reader;  // null between messages
    const TransferSyntaxTable& syntaxes;
    uint16_t lastCommandField = 0;
    // The message ID (or the one responded to) of the last command set.
    uint16_t lastMessageId = 0;
    bool messageIdKnown = false;
    // The last command set announced a data set that has not ended yet.
    bool dataSetPending = false;
    // A hole cut the message being read and its loss has been said: later
    // holes in it say nothing more.
    bool lossNamed = false;
    // After a gap, a command is taken only when it is whole from its group
    // length on; a data set only behind such a command, on its context.
    bool afterGap = false;
    bool contextChecked = false;  // the next data set must be on acceptedContext
    uint8_t acceptedContext = 0;

    uint32_t pduLeft = 0;       // bytes of the current PDU not yet read
    uint32_t fragmentLeft = 0;  // bytes of the current fragment not yet read
    bool lastFragment = false;  // the current fragment ends its message
    bool messageRead = false;   // a message ended inside the PDU; recorded once the PDU is all there
    bool skipping = false;      // the rest of the PDU is passed over
    bool readerLost = false;    // ... because no reader could be made: said when the PDU ends
    bool itemRead = false;      // an item header of the current PDU has been read

    // A P-DATA-TF PDU whose header gave length bytes behind it begins.
    void beginPdu(uint32_t length);
    // Reads the PDV items of the PDU in progress as their bytes come, each
    // fragment's bytes going straight into the message, as far as count bytes
    // reach or up to the PDU's end. A message whose last fragment was read is
    // recorded when its PDU has come whole (rest of the PDU included): then
    // the rest is read on. A malformed item (length below 2, or running past
    // its PDU) ends the reading of that PDU; the next PDU is read as usual.
    // The settings are those of the association now; a message takes them
    // at its first fragment.
    PduProgress readPData(const uint8_t* bytes, uint32_t count, const MessageSettings& settings,
                          const EntryWriter& entries, const Direction& direction);
    // A hole cut the bytes: the message being read, where the reading is in
    // its PDU and what the last command set said are forgotten, and what
    // follows is taken as after a gap. lossSaid: a message's loss was said.
    void onGap(bool lossSaid);

    // The transfer syntax of a context: Implicit VR Little Endian when none
    // was named for it.
    DcmTransferSyntax syntaxOf(uint8_t contextId) const;
    // Forgets where it is in a PDU: the bytes that follow begin a new one.
    void resetFraming();

    // A P-DATA-TF PDU is still being read: what follows is its rest, without
    // a PDU header.
    bool pduInProgress() const { return pduLeft != 0; }
    // Makes the reader when there is none; false when it cannot be allocated.
    bool startReader();
};

// The bytes a reader holds (0 for none).
uint64_t pdataHeldBytes(const PDataTF* reader);

// Test seam: when set, the next reader cannot be allocated.
void failNextPDataAllocation(bool fail);
// Test seam: while set, every byte of every message is kept.
void keepBulkValues(bool keep);
