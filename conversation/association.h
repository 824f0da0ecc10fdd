// The facts of one connection's association that both directions' stream
// records read and write: one object for both, so that nothing is copied
// from one record into the other.
#pragma once

#include "dimse/pdata_tf.h"
#include "account/log_entry.h"
#include "account/options.h"

#include <atomic>
#include <cstdint>
#include <string>

// dcmAssociation: what both directions of a connection know of their
// association: whether its entries are written (the recording decision of
// its A-ASSOCIATE-RQ) and to which log file, the recording options as the
// account reads them, the transfer syntax of each presentation context, the
// maximum PDU length each side announced, and how many PDUs each side has
// handled. Made with the first record of the connection and joined by the
// second; it goes with the last of them.
class dcmAssociation {
public:
    // The two sides: that of the record that made the association, the other.
    enum Side : uint8_t { kMaker = 0, kJoiner = 1 };

    // The recording categories chosen now; null when it cannot be allocated.
    static dcmAssociation* create();
    // With the given recording categories (tests, fuzzing, a record used alone).
    static dcmAssociation* create(uint32_t categoryMask);
    // One more record holds it; returns it.
    dcmAssociation* hold();
    // A record lets go of it: the last one closes the log and frees it.
    void release();

    // Entries are written: every association while every category is
    // chosen, else one whose A-ASSOCIATE-RQ proposed a chosen category.
    bool recorded() const { return m_recorded.load(std::memory_order_relaxed); }
    // An A-ASSOCIATE-RQ that begins a new association is decided afresh.
    void decideAfresh();
    // An abstract syntax the A-ASSOCIATE-RQ proposes: a chosen category may
    // take it in.
    void proposed(const uint8_t* abstractSyntax, uint32_t length);

    // The association's log, for its entries.
    const std::atomic<AssociationLog*>& log() const { return m_log; }
    // The association is recorded and its log files are kept: its log is
    // opened, named from the titles (trimmed in place), unless one is open.
    // True when this call tried to open it (the file may not have been made).
    bool openLog(std::string& callingTitle, std::string& calledTitle);
    // A new association on the connection: the log of the one before is closed.
    void closeLog();

    // The shortened account is written (read as each entry is written).
    bool shortened() const;
    // The options a message is read under, settled at its first fragment.
    // Inline: returned from a call, the three flags were stored byte by byte
    // and read back as one word, a stall on every P-DATA-TF.
    MessageSettings messageSettings() const {
        MessageSettings settings;
        settings.recorded = recorded();
        settings.saveImages = g_saveImages != 0;
        settings.shortened = g_simpleRecord != 0;
        return settings;
    }

    // The transfer syntax of each context, as the last association PDU named
    // it; the dimse stage reads it by reference.
    TransferSyntaxTable& syntaxes() { return m_syntaxes; }
    const TransferSyntaxTable& syntaxes() const { return m_syntaxes; }

    // A side's A-ASSOCIATE announced the maximum PDU length it receives (0:
    // no limit): from then on both sides take PDUs up to kMaxPduLength.
    void announce(Side side, uint32_t maximum);
    bool associationSeen() const { return m_seen.load(std::memory_order_relaxed); }
    // The maximum the side announced; false when it announced none.
    bool announcedMaximum(Side side, uint32_t& maximum) const;

    // A side handled a PDU; how many it has handled (never reset).
    void handledPdu(Side side) { m_pdus[side].fetch_add(1, std::memory_order_relaxed); }
    uint32_t pdusHandled(Side side) const { return m_pdus[side].load(std::memory_order_relaxed); }

private:
    explicit dcmAssociation(uint32_t categoryMask);
    ~dcmAssociation();
    dcmAssociation(const dcmAssociation&) = delete;
    dcmAssociation& operator=(const dcmAssociation&) = delete;

    const uint32_t m_categoryMask;  // the recording categories chosen when the connection was first seen
    std::atomic<bool> m_recorded;
    // Atomic because one side's entries may be written while the other's
    // A-ASSOCIATE-RQ replaces it.
    std::atomic<AssociationLog*> m_log{nullptr};
    TransferSyntaxTable m_syntaxes;
    std::atomic<uint32_t> m_maximum[2] = {{0}, {0}};
    std::atomic<bool> m_announced[2] = {{false}, {false}};
    std::atomic<bool> m_seen{false};
    std::atomic<uint32_t> m_pdus[2] = {{0}, {0}};
    std::atomic<uint32_t> m_holders{1};
};

inline dcmAssociation::Side otherSide(dcmAssociation::Side side) {
    return side == dcmAssociation::kMaker ? dcmAssociation::kJoiner : dcmAssociation::kMaker;
}
