#include "conversation/resync.h"

#include "support/wire.h"

PduSearch::Verdict PduSearch::pdataItems(const uint8_t* p, uint32_t available, uint32_t pduLength) {
    if (!m_walking) {
        m_walking = true;
        m_itemAt = 6;
        m_remaining = pduLength;
        m_items = 0;
    }
    while (m_remaining > 0 && m_items < kItemsChecked) {
        if (m_remaining < 6) return Verdict::No;
        if (available < m_itemAt + 6) return Verdict::Unknown;
        m_examined += 6;
        const uint8_t* item = p + m_itemAt;
        const uint32_t itemLength = readBE32(item);
        if (itemLength < 2 || itemLength > m_remaining - 4 || (item[4] & 1) == 0 || item[5] > 3) return Verdict::No;
        m_itemAt += 4 + itemLength;
        m_remaining -= 4 + itemLength;
        ++m_items;
    }
    return Verdict::Yes;
}

PduSearch::Verdict PduSearch::plausibleAt(const uint8_t* p, uint32_t available, uint32_t maxPduLength,
                                          bool associationLive) {
    const uint8_t type = p[0];
    if (type < 1 || type > 7) return Verdict::No;
    if (associationLive && type <= 2) return Verdict::No;
    if (available < 2) return Verdict::Unknown;
    if (p[1] != 0) return Verdict::No;
    if (available < kPduHeaderSize) return Verdict::Unknown;
    const uint32_t length = pduLengthField(p);
    if (length > maxPduLength) return Verdict::No;
    switch (type) {
        case 1:
        case 2:  // protocol version 1, then two reserved bytes
            if (length < 68) return Verdict::No;
            if (available < 10) return Verdict::Unknown;
            return p[6] == 0 && p[7] == 1 && p[8] == 0 && p[9] == 0 ? Verdict::Yes : Verdict::No;
        case 4:
            return length < 6 ? Verdict::No : pdataItems(p, available, length);
        default:  // A-ASSOCIATE-RJ, A-RELEASE-RQ/RP, A-ABORT: four fixed bytes
            if (length != 4) return Verdict::No;
            if (available < 10) return Verdict::Unknown;
            if (type == 3) return p[6] == 0 && p[7] >= 1 && p[7] <= 2 && p[8] >= 1 && p[8] <= 3 ? Verdict::Yes : Verdict::No;
            if (type == 7) return p[6] == 0 && p[7] == 0 && p[8] <= 2 ? Verdict::Yes : Verdict::No;
            return p[6] == 0 && p[7] == 0 && p[8] == 0 && p[9] == 0 ? Verdict::Yes : Verdict::No;
    }
}

HeaderSearch PduSearch::find(const uint8_t* data, uint32_t length, uint32_t maxPduLength, bool associationLive,
                             uint32_t& at) {
    for (uint32_t i = 0; i < length; ++i) {
        ++m_examined;
        switch (plausibleAt(data + i, length - i, maxPduLength, associationLive)) {
            case Verdict::Yes:
                m_walking = false;
                at = i;
                return HeaderSearch::Found;
            case Verdict::Unknown:
                at = i;
                return HeaderSearch::NeedMore;
            case Verdict::No:
                m_walking = false;
                break;
        }
    }
    at = length;
    return HeaderSearch::None;
}

HeaderSearch findPduHeader(const uint8_t* data, uint32_t length, uint32_t maxPduLength, uint32_t& at) {
    PduSearch search;
    return search.find(data, length, maxPduLength, false, at);
}
