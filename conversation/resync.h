// Picking a stream up again after a hole in its bytes: the next place where
// a PDU plausibly begins.
#pragma once

#include <cstdint>

enum class HeaderSearch {
    Found,     // a plausible PDU header at the offset
    NeedMore,  // the bytes from the offset on may begin one; more are needed to tell
    None,      // no PDU begins anywhere in the bytes
};

// The search for a PDU header, resumable: a call that returns NeedMore at an
// offset expects the next call's bytes to begin at that offset (the caller
// drops what lies before it) and goes on from there, so that each offset is
// looked at once and the PDV items of a candidate are walked once, whatever
// the number of calls. A plausible header: type 1 to 7, reserved byte 0, a
// length within the bound and the fixed fields its type has; for P-DATA-TF,
// PDV items with an odd context ID and a control byte of at most 3, each
// within the PDU, the first kItemsChecked of them or all if fewer, adding up
// to the PDU length. Cost per byte is bounded by a constant.
class PduSearch {
public:
    static constexpr uint32_t kItemsChecked = 8;

    // Searches data[0, length): at is the offset found, the one from which
    // bytes must be kept, or length. With associationLive, an A-ASSOCIATE-RQ
    // or -AC is never taken: none belongs inside an association.
    HeaderSearch find(const uint8_t* data, uint32_t length, uint32_t maxPduLength, bool associationLive,
                      uint32_t& at);
    // Forgets the candidate being checked: the next bytes are a new search.
    void reset() { m_walking = false; }
    // Offsets looked at plus item header bytes read, over every call.
    uint64_t examined() const { return m_examined; }

private:
    enum class Verdict { Yes, No, Unknown };
    Verdict plausibleAt(const uint8_t* p, uint32_t available, uint32_t maxPduLength, bool associationLive);
    Verdict pdataItems(const uint8_t* p, uint32_t available, uint32_t pduLength);

    // The walk over the PDV items of the candidate at offset 0, while it waits for bytes.
    bool m_walking = false;
    uint32_t m_itemAt = 0, m_remaining = 0, m_items = 0;
    uint64_t m_examined = 0;
};

// One search over data[0, length) with no association live.
HeaderSearch findPduHeader(const uint8_t* data, uint32_t length, uint32_t maxPduLength, uint32_t& at);
