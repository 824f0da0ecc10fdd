#include "conversation/resync.h"

namespace {

uint32_t be32(const uint8_t* p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

enum class Verdict { Yes, No, Unknown };

// The PDV items of a P-DATA-TF whose header is at p, as far as the bytes go.
Verdict pdataItems(const uint8_t* p, uint32_t available, uint32_t pduLength) {
    uint32_t at = 6, remaining = pduLength;
    while (remaining > 0) {
        if (remaining < 6) return Verdict::No;
        if (available < at + 6) return Verdict::Unknown;
        const uint32_t itemLength = be32(p + at);
        const uint8_t contextId = p[at + 4], control = p[at + 5];
        if (itemLength < 2 || itemLength > remaining - 4 || (contextId & 1) == 0 || control > 3) return Verdict::No;
        at += 4 + itemLength;
        remaining -= 4 + itemLength;
        if (remaining > 0 && available < at) return Verdict::Unknown;
    }
    return Verdict::Yes;
}

Verdict plausibleAt(const uint8_t* p, uint32_t available, uint32_t maxPduLength) {
    const uint8_t type = p[0];
    if (type < 1 || type > 7) return Verdict::No;
    if (available < 2) return Verdict::Unknown;
    if (p[1] != 0) return Verdict::No;
    if (available < 6) return Verdict::Unknown;
    const uint32_t length = be32(p + 2);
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

}  // namespace

HeaderSearch findPduHeader(const uint8_t* data, uint32_t length, uint32_t maxPduLength, uint32_t& at) {
    for (uint32_t i = 0; i < length; ++i) {
        switch (plausibleAt(data + i, length - i, maxPduLength)) {
            case Verdict::Yes: at = i; return HeaderSearch::Found;
            case Verdict::Unknown: at = i; return HeaderSearch::NeedMore;
            case Verdict::No: break;
        }
    }
    at = length;
    return HeaderSearch::None;
}
