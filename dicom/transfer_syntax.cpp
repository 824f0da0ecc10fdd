#include "dicom/transfer_syntax.h"

#include <cstring>
#include <string_view>

namespace {

struct TsRow {
    std::string_view uid;  // its length known without a scan
    bool explicitVR;
};

// Indexed by DcmTransferSyntax.
const TsRow kTransferSyntaxes[TS_UNKNOWN] = {
    {"1.2.840.10008.1.2", false},
    {"1.2.840.10008.1.2.1", true},
    {"1.2.840.10008.1.2.1.99", true},
    {"1.2.840.10008.1.2.2", true},
    {"1.2.840.10008.1.2.5", true},
    {"1.2.840.10008.1.2.4.50", true},
    {"1.2.840.10008.1.2.4.51", true},
    {"1.2.840.10008.1.2.4.70", true},
    {"1.2.840.10008.1.2.4.90", true},
    {"1.2.840.10008.1.2.4.91", true},
    {"1.2.840.10008.1.2.4.57", true},
    {"1.2.840.113619.5.2", false},
    {"1.2.840.10008.1.2.4.80", true},
    {"1.2.840.10008.1.2.4.81", true},
};

}  // namespace

bool tsExplicit(DcmTransferSyntax ts) {
    return ts >= TS_UNKNOWN || kTransferSyntaxes[ts].explicitVR;
}

bool tsSwap(DcmTransferSyntax ts, DcmTag tag) {
    if (ts == TS_EXPLICIT_BIG) return true;
    return ts == TS_PRIVATE_IMPLICIT_BIG_PIXELS && tag == TAG_PIXEL_DATA;
}

uint32_t tsByteOrder(DcmTransferSyntax ts) { return tsSwap(ts, 0) ? 2 : 1; }

DcmTransferSyntax fromUID(const std::string& text) { return fromUID(text.data(), text.size()); }

DcmTransferSyntax fromUID(const char* text, size_t length) {
    for (DcmTransferSyntax id = 0; id < TS_UNKNOWN; ++id) {
        const std::string_view uid = kTransferSyntaxes[id].uid;
        if (length == uid.size() && std::memcmp(text, uid.data(), length) == 0) return id;
    }
    return TS_UNKNOWN;
}

const char* toUID(DcmTransferSyntax ts) {
    return kTransferSyntaxes[ts < TS_UNKNOWN ? ts : TS_EXPLICIT_LITTLE].uid.data();
}
