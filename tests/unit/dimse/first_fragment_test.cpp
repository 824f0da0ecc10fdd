// The transfer syntax told from encapsulated pixel data's first fragment.
#include "dimse/first_fragment.h"

#include "dicom/codec.h"

#include "decode_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

typedef std::vector<uint8_t> Bytes;

void append(Bytes& to, const Bytes& more) { to.insert(to.end(), more.begin(), more.end()); }

// A marker segment: FF, marker, big-endian length (itself included), body.
Bytes segment(uint8_t marker, const Bytes& body) {
    const size_t length = body.size() + 2;
    Bytes out(length + 2);
    out[0] = 0xFF;
    out[1] = marker;
    out[2] = static_cast<uint8_t>(length >> 8);
    out[3] = static_cast<uint8_t>(length);
    std::copy(body.begin(), body.end(), out.begin() + 4);
    return out;
}

// A one-component JPEG (or JPEG-LS) stream as encoders write it: SOI, APP0,
// DQT, the frame header, DHT, the scan header whose byte behind the
// component list is selection (predictor, or JPEG-LS NEAR), entropy bytes.
Bytes jpeg(uint8_t frameMarker, uint8_t precision, uint8_t selection) {
    Bytes out{0xFF, 0xD8};
    append(out, segment(0xE0, {'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0}));
    append(out, segment(0xDB, Bytes(65, 1)));
    append(out, segment(frameMarker, {precision, 0, 16, 0, 16, 1, 1, 0x11, 0}));
    append(out, segment(0xC4, Bytes(29, 0)));
    append(out, segment(0xDA, {1, 1, 0, selection, 0, 0}));
    append(out, {0x12, 0x34, 0xFF, 0x00, 0x56, 0xFF, 0xD9});
    return out;
}

// An RLE header: the segment count, then 15 offsets; the body follows.
Bytes rle(uint32_t count, std::vector<uint32_t> offsets, size_t body = 64) {
    Bytes out;
    auto put = [&out](uint32_t v) {
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    put(count);
    offsets.resize(15, 0);
    for (uint32_t o : offsets) put(o);
    out.resize(64 + body, 0x7F);
    return out;
}

Bytes cut(Bytes b, size_t size) {
    b.resize(size);
    return b;
}

struct FragmentCase {
    const char* name;
    Bytes fragment;
    DcmTransferSyntax expected;
};

}  // namespace

TEST(FirstFragment, TellsTheCompressionOnlyWhenSure) {
    Bytes filled = jpeg(0xC0, 8, 0);
    filled.insert(filled.begin() + 2, {0xFF, 0xFF});  // fill bytes before the first marker
    Bytes sosFirst{0xFF, 0xD8};
    append(sosFirst, segment(0xDA, {1, 1, 0, 1, 0, 0}));
    append(sosFirst, segment(0xC3, {16, 0, 16, 0, 16, 1, 1, 0x11, 0}));
    Bytes twoFrames{0xFF, 0xD8};
    append(twoFrames, segment(0xC0, {8, 0, 16, 0, 16, 1, 1, 0x11, 0}));
    append(twoFrames, segment(0xC3, {16, 0, 16, 0, 16, 1, 1, 0x11, 0}));
    append(twoFrames, segment(0xDA, {1, 1, 0, 1, 0, 0}));
    Bytes overlong = jpeg(0xC0, 8, 0);
    overlong[4] = 0xFF;  // APP0's length runs past the fragment
    Bytes restartBeforeScan{0xFF, 0xD8, 0xFF, 0xD0};
    append(restartBeforeScan, jpeg(0xC0, 8, 0));
    const Bytes baseline = jpeg(0xC0, 8, 0);
    const size_t sos = baseline.size() - 7 - 10;  // where the scan header starts

    const std::vector<FragmentCase> cases = {
        {"baseline 8-bit", jpeg(0xC0, 8, 0), TS_JPEG_BASELINE},
        {"baseline behind fill bytes", filled, TS_JPEG_BASELINE},
        {"baseline header with 12 bits", jpeg(0xC0, 12, 0), TS_UNKNOWN},
        {"extended 12-bit", jpeg(0xC1, 12, 0), TS_JPEG_EXTENDED},
        {"extended 8-bit", jpeg(0xC1, 8, 0), TS_JPEG_EXTENDED},
        {"extended 16-bit", jpeg(0xC1, 16, 0), TS_UNKNOWN},
        {"lossless, first-order prediction", jpeg(0xC3, 16, 1), TS_JPEG_LOSSLESS_SV1},
        {"lossless, predictor 6", jpeg(0xC3, 16, 6), TS_JPEG_LOSSLESS},
        {"lossless, predictor 7", jpeg(0xC3, 12, 7), TS_JPEG_LOSSLESS},
        {"lossless, predictor 0", jpeg(0xC3, 16, 0), TS_UNKNOWN},
        {"lossless, predictor 8", jpeg(0xC3, 16, 8), TS_UNKNOWN},
        {"progressive", jpeg(0xC2, 8, 0), TS_UNKNOWN},
        {"arithmetic extended", jpeg(0xC9, 8, 0), TS_UNKNOWN},
        {"JPEG-LS NEAR 0", jpeg(0xF7, 16, 0), TS_JPEG_LS_LOSSLESS},
        {"JPEG-LS NEAR 2", jpeg(0xF7, 16, 2), TS_JPEG_LS_NEAR_LOSSLESS},
        {"JPEG-LS 1-bit", jpeg(0xF7, 1, 0), TS_UNKNOWN},
        {"cut inside the frame header", cut(baseline, sos - 40), TS_UNKNOWN},
        {"cut inside the scan header", cut(baseline, sos + 8), TS_UNKNOWN},
        {"cut behind the scan header", cut(baseline, sos + 10), TS_JPEG_BASELINE},
        {"no scan header", cut(baseline, sos), TS_UNKNOWN},
        {"scan before frame", sosFirst, TS_UNKNOWN},
        {"two frame headers", twoFrames, TS_UNKNOWN},
        {"segment longer than the fragment", overlong, TS_UNKNOWN},
        {"restart marker before the scan", restartBeforeScan, TS_UNKNOWN},
        {"JPEG 2000 codestream", {0xFF, 0x4F, 0xFF, 0x51, 0x00, 0x29, 0, 0, 0, 0, 0, 16, 0, 0, 0, 16}, TS_UNKNOWN},
        {"RLE, one segment", rle(1, {64}), TS_RLE_LOSSLESS},
        {"RLE, three segments", rle(3, {64, 80, 100}), TS_RLE_LOSSLESS},
        {"RLE, fifteen segments", rle(15, {64, 65, 66, 67, 68, 69, 70, 71, 72, 73, 74, 75, 76, 77, 78}),
         TS_RLE_LOSSLESS},
        {"RLE, no segment", rle(0, {64}), TS_UNKNOWN},
        {"RLE, sixteen segments", rle(16, {64}), TS_UNKNOWN},
        {"RLE, first offset 60", rle(1, {60}), TS_UNKNOWN},
        {"RLE, offsets not ascending", rle(3, {64, 100, 80}), TS_UNKNOWN},
        {"RLE, offset past the fragment", rle(2, {64, 200}), TS_UNKNOWN},
        {"RLE, an unused offset set", rle(1, {64, 80}), TS_UNKNOWN},
        {"RLE header cut", cut(rle(1, {64}), 63), TS_UNKNOWN},
        {"uncompressed pixels", Bytes(256, 0x40), TS_UNKNOWN},
        {"SOI only", {0xFF, 0xD8}, TS_UNKNOWN},
        {"empty", {}, TS_UNKNOWN},
    };
    for (const FragmentCase& c : cases)
        EXPECT_EQ(syntaxOfFirstFragment(c.fragment.data(), c.fragment.size()), c.expected) << c.name;
}

// As the decoder holds the pixel data: the offset table is passed over and
// the first fragment read; a fragment's length past the block tells nothing.
TEST(FirstFragment, ReadsTheFirstFragmentBehindTheOffsetTable) {
    auto pixelData = [](const Bytes& table, const std::vector<Bytes>& fragments) {
        Bytes out{0xE0, 0x7F, 0x10, 0x00, 'O', 'B', 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
        auto item = [&out](const Bytes& value) {
            const size_t n = value.size();
            append(out, {0xFE, 0xFF, 0x00, 0xE0, static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8),
                         static_cast<uint8_t>(n >> 16), static_cast<uint8_t>(n >> 24)});
            append(out, value);
        };
        item(table);
        for (const Bytes& f : fragments) item(f);
        append(out, {0xFE, 0xFF, 0xDD, 0xE0, 0, 0, 0, 0});
        return out;
    };
    struct Case {
        const char* name;
        Bytes encoded;
        DcmTransferSyntax expected;
    };
    const Bytes ls = jpeg(0xF7, 16, 0);
    const std::vector<Case> cases = {
        {"empty table", pixelData({}, {ls}), TS_JPEG_LS_LOSSLESS},
        {"table of two frames", pixelData({0, 0, 0, 0, 0x40, 0, 0, 0}, {rle(1, {64}), ls}), TS_RLE_LOSSLESS},
        {"second fragment not asked", pixelData({}, {Bytes(16, 0), ls}), TS_UNKNOWN},
        {"no fragment", pixelData({}, {}), TS_UNKNOWN},
    };
    for (const Case& c : cases) {
        DcmDataSet dataSet;
        ASSERT_EQ(decodeBytes(c.encoded.data(), static_cast<uint32_t>(c.encoded.size()), TS_EXPLICIT_LITTLE, dataSet),
                  DECODE_OK)
            << c.name;
        const DcmElement* pixels = dataSet.get(TAG_PIXEL_DATA);
        ASSERT_NE(pixels, nullptr) << c.name;
        EXPECT_EQ(syntaxOfEncapsulatedPixelData(*pixels), c.expected) << c.name;
    }
}
