#include "dimse/first_fragment.h"

#include "support/wire.h"

namespace {

uint32_t little32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

// RLE: a 64-byte header of 16 little-endian uint32, the segment count (1 to
// 15), then the segments' offsets: the first 64, the next ones ascending and
// inside the fragment, the unused ones 0.
bool isRle(const uint8_t* p, size_t size) {
    if (size < 64) return false;
    const uint32_t segments = little32(p);
    if (segments < 1 || segments > 15 || little32(p + 4) != 64) return false;
    uint32_t previous = 64;
    for (uint32_t i = 2; i <= 15; ++i) {
        const uint32_t offset = little32(p + 4 * i);
        if (i <= segments ? offset <= previous || offset >= size : offset != 0) return false;
        if (i <= segments) previous = offset;
    }
    return true;
}

constexpr uint8_t kSof0 = 0xC0, kSof1 = 0xC1, kSof3 = 0xC3, kSofLs = 0xF7, kSos = 0xDA;

// JPEG and JPEG-LS: SOI, then marker segments walked by their lengths up to
// the scan header. The frame header's marker names the process; the scan
// header gives lossless JPEG's predictor (its first byte behind the component
// list) and JPEG-LS's NEAR (the same byte).
DcmTransferSyntax jpegSyntax(const uint8_t* p, size_t size) {
    if (size < 4 || readBE16(p) != 0xFFD8) return TS_UNKNOWN;
    size_t at = 2;
    uint8_t frame = 0;
    uint8_t precision = 0;
    while (at + 4 <= size) {
        if (p[at] != 0xFF) return TS_UNKNOWN;
        const uint8_t marker = p[at + 1];
        if (marker == 0xFF) {  // fill byte
            ++at;
            continue;
        }
        // Markers without a segment: TEM and RSTn have no place before a scan.
        if (marker == 0x00 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD9)) return TS_UNKNOWN;
        const size_t length = readBE16(p + at + 2);
        if (length < 2 || at + 2 + length > size) return TS_UNKNOWN;
        const uint8_t* segment = p + at + 4;
        const size_t body = length - 2;
        if ((marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) ||
            marker == kSofLs) {
            if (frame != 0 || body < 6) return TS_UNKNOWN;
            frame = marker;
            precision = segment[0];
        } else if (marker == kSos) {
            if (body < 1) return TS_UNKNOWN;
            const size_t components = segment[0];
            if (components < 1 || body < 1 + 2 * components + 3) return TS_UNKNOWN;
            const uint8_t selection = segment[1 + 2 * components];
            switch (frame) {
                case kSof0:
                    return precision == 8 ? TS_JPEG_BASELINE : TS_UNKNOWN;
                case kSof1:
                    return precision == 8 || precision == 12 ? TS_JPEG_EXTENDED : TS_UNKNOWN;
                case kSof3:
                    if (precision < 2 || precision > 16 || selection < 1 || selection > 7) return TS_UNKNOWN;
                    return selection == 1 ? TS_JPEG_LOSSLESS_SV1 : TS_JPEG_LOSSLESS;
                case kSofLs:
                    if (precision < 2 || precision > 16) return TS_UNKNOWN;
                    return selection == 0 ? TS_JPEG_LS_LOSSLESS : TS_JPEG_LS_NEAR_LOSSLESS;
                default:
                    return TS_UNKNOWN;
            }
        }
        at += 2 + length;
    }
    return TS_UNKNOWN;
}

}  // namespace

DcmTransferSyntax syntaxOfFirstFragment(const uint8_t* fragment, size_t size) {
    if (fragment == nullptr) return TS_UNKNOWN;
    const DcmTransferSyntax jpeg = jpegSyntax(fragment, size);
    if (jpeg != TS_UNKNOWN) return jpeg;
    return isRle(fragment, size) ? TS_RLE_LOSSLESS : TS_UNKNOWN;
}

DcmTransferSyntax syntaxOfEncapsulatedPixelData(const DcmElement& pixelData) {
    const uint8_t* block = pixelData.data();
    const uint32_t size = pixelData.heapSize();
    if (block == nullptr || pixelData.length() != DCM_UNDEFINED_LENGTH || size < 8) return TS_UNKNOWN;
    const DcmTag tag = dcmTag(static_cast<uint16_t>(block[0] | block[1] << 8), static_cast<uint16_t>(block[2] | block[3] << 8));
    const uint32_t length = little32(block + 4);
    if (tag != TAG_ITEM || length > size - 8) return TS_UNKNOWN;
    return syntaxOfFirstFragment(block + 8, length);
}
