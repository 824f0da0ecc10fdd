#include "dicom/codec.h"

#include "data_set_util.h"
#include "decode_util.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "support/byte_buffer.h"

namespace {

typedef std::vector<uint8_t> Bytes;

Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

Bytes filled(size_t n, uint8_t first = 0) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(first + i);
    return b;
}

// Decodes as the P-DATA-TF reader does: the message arrives in PDV-sized
// pieces appended to its accumulator.
struct Decoded {
    DcmDataSet ds;
    int32_t status = -1;
    uint32_t consumed = 0;
};

void decode(const Bytes& bytes, DcmTransferSyntax ts, Decoded& out, uint32_t piece = 7) {
    LinkedBuffer message;
    for (uint32_t done = 0; done < bytes.size(); done += piece) {
        const uint32_t n = std::min<uint32_t>(piece, static_cast<uint32_t>(bytes.size()) - done);
        ASSERT_TRUE(message.Append(bytes.data() + done, n));
    }
    DcmDecoder decoder(&message, ts);
    out.consumed = decodeDataSet(decoder, out.ds);
    out.status = decoder.status;
}

Bytes encode(const DcmDataSet& ds, DcmTransferSyntax ts) {
    std::ostringstream os(std::ios::binary);
    DcmEncoder encoder(os, ts);
    const uint32_t count = encodeDataSet(encoder, ds);
    const std::string s = os.str();
    EXPECT_EQ(count, s.size());
    return Bytes(s.begin(), s.end());
}

Bytes valueOf(const DcmElement* e) {
    if (e == nullptr || e->data() == nullptr) return Bytes();
    return Bytes(e->data(), e->data() + e->heapSize());
}

}  // namespace

TEST(TransferSyntax, TableAndProperties) {
    const char* uids[] = {
        "1.2.840.10008.1.2",      "1.2.840.10008.1.2.1",    "1.2.840.10008.1.2.1.99",
        "1.2.840.10008.1.2.2",    "1.2.840.10008.1.2.5",    "1.2.840.10008.1.2.4.50",
        "1.2.840.10008.1.2.4.51", "1.2.840.10008.1.2.4.70", "1.2.840.10008.1.2.4.90",
        "1.2.840.10008.1.2.4.91", "1.2.840.10008.1.2.4.57", "1.2.840.113619.5.2",
        "1.2.840.10008.1.2.4.80", "1.2.840.10008.1.2.4.81",
    };
    for (DcmTransferSyntax id = 0; id < TS_UNKNOWN; ++id) {
        EXPECT_EQ(fromUID(uids[id]), id);
        EXPECT_STREQ(toUID(id), uids[id]);
        EXPECT_EQ(tsExplicit(id), id != 0 && id != 11) << id;
        EXPECT_EQ(tsSwap(id, 0x00280010), id == 3) << id;
        EXPECT_EQ(tsSwap(id, TAG_PIXEL_DATA), id == 3 || id == 11) << id;
    }
    EXPECT_EQ(fromUID("1.2.840.10008.1.2.4.201"), TS_UNKNOWN);
    EXPECT_EQ(fromUID(std::string("1.2.840.10008.1.2\0", 18)), TS_UNKNOWN) << "exact length only";
    EXPECT_EQ(fromUID("1.2.840.10008.1.2.1.9"), TS_UNKNOWN);
    EXPECT_TRUE(tsExplicit(TS_UNKNOWN));
    EXPECT_FALSE(tsSwap(TS_UNKNOWN, 0));
    EXPECT_STREQ(toUID(TS_UNKNOWN), "1.2.840.10008.1.2.1");
}

// One element per encoding, read back from the stream.
TEST(DcmDecoder, SingleElementEncodings) {
    const Bytes doe = text("Doe ");
    struct Case {
        const char* what;
        Bytes bytes;
        DcmTransferSyntax ts;
        DcmTag tag;
        DcmVR vr;
        Bytes value;
    } cases[] = {
        // (0010,0010), 32-bit length 4, VR from the dictionary.
        {"implicit little", Bytes{0x10, 0x00, 0x10, 0x00, 0x04, 0x00, 0x00, 0x00} + doe, TS_IMPLICIT_LITTLE,
         0x00100010, VR_PN, doe},
        // (0010,0010) "PN" 16-bit length 4.
        {"explicit little", Bytes{0x10, 0x00, 0x10, 0x00, 0x50, 0x4E, 0x04, 0x00} + doe, TS_EXPLICIT_LITTLE,
         0x00100010, VR_PN, doe},
        // The same, big endian.
        {"explicit big", Bytes{0x00, 0x10, 0x00, 0x10, 0x50, 0x4E, 0x00, 0x04} + doe, TS_EXPLICIT_BIG, 0x00100010,
         VR_PN, doe},
        // (0009,0010) "OB", two reserved bytes, 32-bit length 6.
        {"explicit OB", Bytes{0x09, 0x00, 0x10, 0x00, 0x4F, 0x42, 0x00, 0x00, 0x06, 0x00, 0x00, 0x00} + filled(6),
         TS_EXPLICIT_LITTLE, 0x00090010, VR_OB, filled(6)},
        // (0000,0100) in implicit form under an explicit syntax: VR stays UN.
        {"command group", Bytes{0x00, 0x00, 0x00, 0x01, 0x02, 0x00, 0x00, 0x00, 0x30, 0x00}, TS_EXPLICIT_LITTLE,
         0x00000100, VR_UN, Bytes{0x30, 0x00}},
        // The command group is implicit under big endian too, lengths big endian.
        {"command group big", Bytes{0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x02, 0x30, 0x00}, TS_EXPLICIT_BIG,
         0x00000100, VR_UN, Bytes{0x30, 0x00}},
        // (0028,0010) US 512 big endian: held little endian in memory.
        {"big endian US", Bytes{0x00, 0x28, 0x00, 0x10, 0x55, 0x53, 0x00, 0x02, 0x02, 0x00}, TS_EXPLICIT_BIG,
         0x00280010, VR_US, Bytes{0x00, 0x02}},
        // (0018,6028) FD, 8-byte units reversed.
        {"big endian FD", Bytes{0x00, 0x18, 0x60, 0x28, 0x46, 0x44, 0x00, 0x08} + filled(8, 1), TS_EXPLICIT_BIG,
         0x00186028, VR_FD, Bytes{8, 7, 6, 5, 4, 3, 2, 1}},
        // (0028,0009) AT (0018,1063) big endian: 16-bit units.
        {"big endian AT", Bytes{0x00, 0x28, 0x00, 0x09, 0x41, 0x54, 0x00, 0x04, 0x00, 0x18, 0x10, 0x63},
         TS_EXPLICIT_BIG, 0x00280009, VR_AT, Bytes{0x18, 0x00, 0x63, 0x10}},
        // Implicit fixes: overlay data (6002,3000) OW, curve data (5004,3000) OB, palette data OW.
        {"overlay data", Bytes{0x02, 0x60, 0x00, 0x30, 0x02, 0x00, 0x00, 0x00, 0xAA, 0xBB}, TS_IMPLICIT_LITTLE,
         0x60023000, VR_OW, Bytes{0xAA, 0xBB}},
        {"curve data", Bytes{0x04, 0x50, 0x00, 0x30, 0x02, 0x00, 0x00, 0x00, 0xAA, 0xBB}, TS_IMPLICIT_LITTLE,
         0x50043000, VR_OB, Bytes{0xAA, 0xBB}},
        {"palette data", Bytes{0x28, 0x00, 0x22, 0x12, 0x02, 0x00, 0x00, 0x00, 0xAA, 0xBB}, TS_IMPLICIT_LITTLE,
         0x00281222, VR_OW, Bytes{0xAA, 0xBB}},
        {"pixel data", Bytes{0xE0, 0x7F, 0x10, 0x00, 0x02, 0x00, 0x00, 0x00, 0xAA, 0xBB}, TS_IMPLICIT_LITTLE,
         TAG_PIXEL_DATA, VR_OW, Bytes{0xAA, 0xBB}},
        // A private tag in implicit VR keeps UN.
        {"private implicit", Bytes{0x09, 0x00, 0x01, 0x10, 0x02, 0x00, 0x00, 0x00, 0xAA, 0xBB}, TS_IMPLICIT_LITTLE,
         0x00091001, VR_UN, Bytes{0xAA, 0xBB}},
        // The private syntax: (7FE0,0010) 12 34 is held as 34 12.
        {"private syntax pixels", Bytes{0xE0, 0x7F, 0x10, 0x00, 0x02, 0x00, 0x00, 0x00, 0x12, 0x34},
         TS_PRIVATE_IMPLICIT_BIG_PIXELS, TAG_PIXEL_DATA, VR_OW, Bytes{0x34, 0x12}},
        {"private syntax others", Bytes{0x28, 0x00, 0x10, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x02},
         TS_PRIVATE_IMPLICIT_BIG_PIXELS, 0x00280010, VR_US, Bytes{0x00, 0x02}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Decoded d;
        decode(c.bytes, c.ts, d);
        EXPECT_EQ(d.status, DECODE_OK);
        EXPECT_EQ(d.consumed, c.bytes.size());
        ASSERT_EQ(d.ds.size(), 1u);
        EXPECT_EQ(d.ds.begin()->first, c.tag);
        const DcmElement* e = d.ds.begin()->second.get();
        EXPECT_EQ(e->vr(), c.vr);
        EXPECT_EQ(e->length(), c.value.size());
        EXPECT_EQ(valueOf(e), c.value);
    }
}

TEST(DcmDecoder, GroupLengthsDroppedAndStopElements) {
    // (0008,0000) UL 4 | (0008,0060) CS "CT" | (FFFC,FFFC) OB 2 | (0010,0010) PN "X "
    const Bytes bytes = Bytes{0x08, 0x00, 0x00, 0x00, 0x55, 0x4C, 0x04, 0x00, 0x0A, 0x00, 0x00, 0x00} +
                        Bytes{0x08, 0x00, 0x60, 0x00, 0x43, 0x53, 0x02, 0x00, 0x43, 0x54} +
                        Bytes{0xFC, 0xFF, 0xFC, 0xFF, 0x4F, 0x42, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00} +
                        Bytes{0x10, 0x00, 0x10, 0x00, 0x50, 0x4E, 0x02, 0x00, 0x58, 0x20};
    Decoded d;
    decode(bytes, TS_EXPLICIT_LITTLE, d);
    EXPECT_EQ(d.status, DECODE_OK);
    ASSERT_EQ(d.ds.size(), 1u) << "the group length is dropped, padding ends the data set";
    EXPECT_EQ(d.ds.begin()->first, 0x00080060u);
    EXPECT_EQ(d.consumed, 36u);

    // An item delimitation at the top level also ends it, silently.
    const Bytes delim = Bytes{0x08, 0x00, 0x60, 0x00, 0x02, 0x00, 0x00, 0x00, 0x43, 0x54} +
                        Bytes{0xFE, 0xFF, 0x0D, 0xE0, 0x00, 0x00, 0x00, 0x00} +
                        Bytes{0x10, 0x00, 0x10, 0x00, 0x02, 0x00, 0x00, 0x00, 0x58, 0x20};
    Decoded d2;
    decode(delim, TS_IMPLICIT_LITTLE, d2);
    EXPECT_EQ(d2.status, DECODE_OK);
    EXPECT_EQ(d2.ds.size(), 1u);
    EXPECT_EQ(d2.consumed, 18u);
}

TEST(DcmDecoder, Sequences) {
    // (0008,1140) SQ undefined: item undefined { (0008,1150) UI "1.2" + 00 } E00D,
    // item of length 12 { (0008,1155) UI "1.23" }, E0DD.
    const Bytes uiA = Bytes{0x08, 0x00, 0x50, 0x11, 0x04, 0x00, 0x00, 0x00} + text(std::string("1.2\0", 4));
    const Bytes uiB = Bytes{0x08, 0x00, 0x55, 0x11, 0x04, 0x00, 0x00, 0x00} + text("1.23");
    const Bytes seq = Bytes{0x08, 0x00, 0x40, 0x11, 0xFF, 0xFF, 0xFF, 0xFF} +
                      Bytes{0xFE, 0xFF, 0x00, 0xE0, 0xFF, 0xFF, 0xFF, 0xFF} + uiA +
                      Bytes{0xFE, 0xFF, 0x0D, 0xE0, 0x00, 0x00, 0x00, 0x00} +
                      Bytes{0xFE, 0xFF, 0x00, 0xE0, 0x0C, 0x00, 0x00, 0x00} + uiB +
                      Bytes{0xFE, 0xFF, 0xDD, 0xE0, 0x00, 0x00, 0x00, 0x00};
    // Then a zero-length SQ (0008,1120) and (0010,0010).
    const Bytes after = Bytes{0x08, 0x00, 0x20, 0x11, 0x00, 0x00, 0x00, 0x00} +
                        Bytes{0x10, 0x00, 0x10, 0x00, 0x02, 0x00, 0x00, 0x00, 0x58, 0x20};
    Decoded d;
    decode(seq + after, TS_IMPLICIT_LITTLE, d);
    ASSERT_EQ(d.status, DECODE_OK);
    EXPECT_EQ(d.consumed, seq.size() + after.size());
    DcmSequence* items = d.ds.getSequence(0x00081140);
    ASSERT_NE(items, nullptr);
    ASSERT_EQ(items->size(), 2u);
    std::string uid;
    EXPECT_TRUE((*items)[0]->getString(0x00081150, VR_UI, uid));
    EXPECT_EQ(uid, "1.2");
    EXPECT_TRUE((*items)[1]->getString(0x00081155, VR_UI, uid));
    EXPECT_EQ(uid, "1.23");
    const DcmElement* empty = d.ds.get(0x00081120);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->vr(), VR_SQ);
    EXPECT_EQ(empty->length(), 0u);
    EXPECT_EQ(empty->items(), nullptr);
    EXPECT_NE(d.ds.get(0x00100010), nullptr);

    // Written back: undefined lengths and delimiters everywhere; the defined
    // length item becomes undefined.
    const Bytes uiAOut = uiA;
    const Bytes expected = Bytes{0x08, 0x00, 0x20, 0x11, 0x00, 0x00, 0x00, 0x00} +
                           Bytes{0x08, 0x00, 0x40, 0x11, 0xFF, 0xFF, 0xFF, 0xFF} +
                           Bytes{0xFE, 0xFF, 0x00, 0xE0, 0xFF, 0xFF, 0xFF, 0xFF} + uiAOut +
                           Bytes{0xFE, 0xFF, 0x0D, 0xE0, 0x00, 0x00, 0x00, 0x00} +
                           Bytes{0xFE, 0xFF, 0x00, 0xE0, 0xFF, 0xFF, 0xFF, 0xFF} + uiB +
                           Bytes{0xFE, 0xFF, 0x0D, 0xE0, 0x00, 0x00, 0x00, 0x00} +
                           Bytes{0xFE, 0xFF, 0xDD, 0xE0, 0x00, 0x00, 0x00, 0x00} +
                           Bytes{0x10, 0x00, 0x10, 0x00, 0x02, 0x00, 0x00, 0x00, 0x58, 0x20};
    EXPECT_EQ(encode(d.ds, TS_IMPLICIT_LITTLE), expected);
}

TEST(DcmDecoder, DefinedLengthSequenceInExplicitVRAndUndefinedUN) {
    // (0040,0275) SQ length 18: item length 10 { (0040,0007) LO "ab" }.
    const Bytes bytes = Bytes{0x40, 0x00, 0x75, 0x02, 0x53, 0x51, 0x00, 0x00, 0x12, 0x00, 0x00, 0x00} +
                        Bytes{0xFE, 0xFF, 0x00, 0xE0, 0x0A, 0x00, 0x00, 0x00} +
                        Bytes{0x40, 0x00, 0x07, 0x00, 0x4C, 0x4F, 0x02, 0x00, 0x61, 0x62} +
                        // A private UN of undefined length is read as a sequence.
                        Bytes{0x09, 0x00, 0x01, 0x10, 0x55, 0x4E, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF} +
                        Bytes{0xFE, 0xFF, 0xDD, 0xE0, 0x00, 0x00, 0x00, 0x00};
    Decoded d;
    decode(bytes, TS_EXPLICIT_LITTLE, d);
    ASSERT_EQ(d.status, DECODE_OK);
    ASSERT_NE(d.ds.getSequence(0x00400275), nullptr);
    ASSERT_EQ(d.ds.getSequence(0x00400275)->size(), 1u);
    std::string lo;
    EXPECT_TRUE((*d.ds.getSequence(0x00400275))[0]->getString(0x00400007, VR_LO, lo));
    EXPECT_EQ(lo, "ab");
    const DcmElement* un = d.ds.get(0x00091001);
    ASSERT_NE(un, nullptr);
    EXPECT_EQ(un->vr(), VR_SQ);
    EXPECT_EQ(un->length(), DCM_UNDEFINED_LENGTH);
}

// Every status, with what stays decoded.
TEST(DcmDecoder, StatusCodes) {
    const Bytes modality = Bytes{0x08, 0x00, 0x60, 0x00, 0x02, 0x00, 0x00, 0x00, 0x43, 0x54};
    const Bytes seqStart = Bytes{0x08, 0x00, 0x40, 0x11, 0xFF, 0xFF, 0xFF, 0xFF};
    Bytes deep;
    for (uint32_t i = 0; i <= DCM_MAX_SEQUENCE_DEPTH; ++i)
        deep = deep + seqStart + Bytes{0xFE, 0xFF, 0x00, 0xE0, 0xFF, 0xFF, 0xFF, 0xFF};
    struct Case {
        const char* what;
        Bytes bytes;
        int32_t status;
        size_t elements;
    } cases[] = {
        {"sequence delimiter with length 4", modality + seqStart + Bytes{0xFE, 0xFF, 0xDD, 0xE0, 4, 0, 0, 0},
         DECODE_BAD_SEQUENCE_DELIMITER, 2},
        {"item at the top level", modality + Bytes{0xFE, 0xFF, 0x00, 0xE0, 0, 0, 0, 0} + modality,
         DECODE_ITEM_OUTSIDE_SEQUENCE, 1},
        {"element where an item belongs", modality + seqStart + Bytes{0x10, 0x00, 0x10, 0x00, 0, 0, 0, 0},
         DECODE_NOT_AN_ITEM, 2},
        {"sequence delimiter at the top level", modality + Bytes{0xFE, 0xFF, 0xDD, 0xE0, 0, 0, 0, 0},
         DECODE_STRAY_SEQUENCE_DELIMITER, 1},
        {"length 0x80000000", modality + Bytes{0x10, 0x00, 0x10, 0x00, 0x00, 0x00, 0x00, 0x80}, DECODE_BAD_LENGTH,
         1},
        {"length 0xFFFFFFFE", modality + Bytes{0x10, 0x00, 0x10, 0x00, 0xFE, 0xFF, 0xFF, 0xFF}, DECODE_BAD_LENGTH,
         1},
        // The value claims 4 bytes, 2 follow: the element stays, without a value.
        {"value cut short", modality + Bytes{0x10, 0x00, 0x10, 0x00, 0x04, 0x00, 0x00, 0x00, 0x41, 0x42},
         DECODE_TRUNCATED, 2},
        {"huge value length", modality + Bytes{0x10, 0x00, 0x10, 0x00, 0xFF, 0xFF, 0xFF, 0x7F, 0x41},
         DECODE_TRUNCATED, 2},
        {"tag cut short", modality + Bytes{0x10, 0x00, 0x10}, DECODE_TRUNCATED, 1},
        {"length cut short", modality + Bytes{0x10, 0x00, 0x10, 0x00, 0x04, 0x00}, DECODE_TRUNCATED, 1},
        {"sequence without its end", modality + seqStart + Bytes{0xFE, 0xFF, 0x00, 0xE0, 0x0A, 0, 0, 0} + modality,
         DECODE_TRUNCATED, 2},
        {"defined-length sequence longer than the input",
         modality + Bytes{0x08, 0x00, 0x40, 0x11, 0x00, 0x01, 0x00, 0x00, 0xFE, 0xFF, 0x00, 0xE0, 0x0A, 0, 0, 0} +
             modality,
         DECODE_TRUNCATED, 2},
        {"sequences nested too deep", modality + deep, DECODE_TOO_DEEP, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Decoded d;
        decode(c.bytes, TS_IMPLICIT_LITTLE, d);
        EXPECT_EQ(d.status, c.status);
        EXPECT_EQ(d.ds.size(), c.elements);
        EXPECT_NE(d.ds.get(0x00080060), nullptr) << "elements read before the fault stay";
        EXPECT_LE(d.consumed, c.bytes.size());
    }
    Decoded cut;
    decode(modality + Bytes{0x10, 0x00, 0x10, 0x00, 0x04, 0x00, 0x00, 0x00, 0x41, 0x42}, TS_IMPLICIT_LITTLE, cut);
    const DcmElement* partial = cut.ds.get(0x00100010);
    ASSERT_NE(partial, nullptr);
    EXPECT_EQ(partial->vr(), VR_PN);
    EXPECT_EQ(partial->length(), 0u);
    EXPECT_EQ(partial->data(), nullptr);
}

// A sequence whose item runs past the sequence's defined length is not an
// error; decoding stays inside the input.
TEST(DcmDecoder, OverrunOfADefinedLengthIsHandledQuietly) {
    // (0008,1140) SQ length 8 holding an item of length 10.
    const Bytes bytes = Bytes{0x08, 0x00, 0x40, 0x11, 0x08, 0x00, 0x00, 0x00} +
                        Bytes{0xFE, 0xFF, 0x00, 0xE0, 0x0A, 0x00, 0x00, 0x00} +
                        Bytes{0x08, 0x00, 0x60, 0x00, 0x02, 0x00, 0x00, 0x00, 0x43, 0x54} +
                        Bytes{0x10, 0x00, 0x10, 0x00, 0x02, 0x00, 0x00, 0x00, 0x58, 0x20};
    Decoded d;
    decode(bytes, TS_IMPLICIT_LITTLE, d);
    EXPECT_EQ(d.status, DECODE_OK);
    EXPECT_EQ(d.consumed, bytes.size());
    ASSERT_NE(d.ds.getSequence(0x00081140), nullptr);
    EXPECT_EQ(d.ds.getSequence(0x00081140)->size(), 1u);
    EXPECT_NE(d.ds.get(0x00100010), nullptr);
}

// (7FE0,0010) OB undefined: offset table of 8 bytes, fragments of 10 and 20
// bytes, sequence delimiter.
TEST(DcmDecoder, EncapsulatedPixelDataRecordsAndRewrite) {
    const Bytes header = {0xE0, 0x7F, 0x10, 0x00, 0x4F, 0x42, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF};
    const Bytes body = Bytes{0xFE, 0xFF, 0x00, 0xE0, 0x08, 0x00, 0x00, 0x00} + filled(8, 0xA0) +
                       Bytes{0xFE, 0xFF, 0x00, 0xE0, 0x0A, 0x00, 0x00, 0x00} + filled(10, 1) +
                       Bytes{0xFE, 0xFF, 0x00, 0xE0, 0x14, 0x00, 0x00, 0x00} + filled(20, 0x40) +
                       Bytes{0xFE, 0xFF, 0xDD, 0xE0, 0x00, 0x00, 0x00, 0x00};
    Decoded d;
    decode(header + body, TS_JPEG_BASELINE, d);
    ASSERT_EQ(d.status, DECODE_OK);
    EXPECT_EQ(d.consumed, 12u + 70u);
    const DcmElement* px = d.ds.get(TAG_PIXEL_DATA);
    ASSERT_NE(px, nullptr);
    EXPECT_EQ(px->vr(), VR_OB);
    EXPECT_EQ(px->length(), DCM_UNDEFINED_LENGTH);
    EXPECT_EQ(px->ownership(), DcmElement::OWN_HEAP);
    const Bytes records = Bytes{0xFE, 0xFF, 0x00, 0xE0, 0x0A, 0x00, 0x00, 0x00} + filled(10, 1) +
                          Bytes{0xFE, 0xFF, 0x00, 0xE0, 0x14, 0x00, 0x00, 0x00} + filled(20, 0x40) +
                          Bytes{0xFE, 0xFF, 0xDD, 0xE0, 0x00, 0x00, 0x00, 0x00};
    EXPECT_EQ(valueOf(px), records);

    const Bytes rewritten = header + Bytes{0xFE, 0xFF, 0x00, 0xE0, 0x00, 0x00, 0x00, 0x00} +
                            Bytes{0xFE, 0xFF, 0x00, 0xE0, 0x0A, 0x00, 0x00, 0x00} + filled(10, 1) +
                            Bytes{0xFE, 0xFF, 0x00, 0xE0, 0x14, 0x00, 0x00, 0x00} + filled(20, 0x40) +
                            Bytes{0xFE, 0xFF, 0xDD, 0xE0, 0x00, 0x00, 0x00, 0x00};
    EXPECT_EQ(encode(d.ds, TS_JPEG_BASELINE), rewritten);
}

TEST(DcmDecoder, EncapsulatedPixelDataWithHostileLengths) {
    const Bytes header = {0xE0, 0x7F, 0x10, 0x00, 0x4F, 0x42, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF};
    const Bytes emptyTable = {0xFE, 0xFF, 0x00, 0xE0, 0x00, 0x00, 0x00, 0x00};
    const Bytes frag = Bytes{0xFE, 0xFF, 0x00, 0xE0, 0x04, 0x00, 0x00, 0x00} + filled(4, 9);
    struct Case {
        const char* what;
        Bytes bytes;
        int32_t status;
        Bytes records;
    } cases[] = {
        {"fragment of absurd length", header + emptyTable + frag + Bytes{0xFE, 0xFF, 0x00, 0xE0, 0xF0, 0xFF, 0xFF, 0xFF},
         DECODE_TRUNCATED, frag + Bytes{0xFE, 0xFF, 0xDD, 0xE0, 0, 0, 0, 0}},
        {"offset table of absurd length", header + Bytes{0xFE, 0xFF, 0x00, 0xE0, 0xFF, 0xFF, 0xFF, 0xFF} + frag,
         DECODE_TRUNCATED, Bytes()},
        // Input ends after a fragment: the record run is still closed.
        {"no delimiter", header + emptyTable + frag, DECODE_OK, frag + Bytes{0xFE, 0xFF, 0xDD, 0xE0, 0, 0, 0, 0}},
        {"header cut short", header + emptyTable + frag + Bytes{0xFE, 0xFF, 0x00}, DECODE_TRUNCATED,
         frag + Bytes{0xFE, 0xFF, 0xDD, 0xE0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Decoded d;
        decode(c.bytes, TS_JPEG_BASELINE, d);
        EXPECT_EQ(d.status, c.status);
        const DcmElement* px = d.ds.get(TAG_PIXEL_DATA);
        ASSERT_NE(px, nullptr);
        EXPECT_EQ(valueOf(px), c.records);
        // Whatever was kept is written whole: header, empty offset table,
        // the kept records; nothing at all when no fragment survived.
        const Bytes out = encode(d.ds, TS_JPEG_BASELINE);
        EXPECT_EQ(out.size(), header.size() + (c.records.empty() ? 0 : 8 + c.records.size()));
    }
}

TEST(DcmEncoder, ElementEncodingsPerSyntax) {
    DcmDataSet rows;
    addUS(rows, 0x00280010, 512);
    struct Case {
        DcmTransferSyntax ts;
        Bytes expected;
    } cases[] = {
        {TS_EXPLICIT_LITTLE, {0x28, 0x00, 0x10, 0x00, 0x55, 0x53, 0x02, 0x00, 0x00, 0x02}},
        {TS_EXPLICIT_BIG, {0x00, 0x28, 0x00, 0x10, 0x55, 0x53, 0x00, 0x02, 0x02, 0x00}},
        {TS_IMPLICIT_LITTLE, {0x28, 0x00, 0x10, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x02}},
        {TS_PRIVATE_IMPLICIT_BIG_PIXELS, {0x28, 0x00, 0x10, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x02}},
    };
    for (const Case& c : cases) EXPECT_EQ(encode(rows, c.ts), c.expected) << "ts " << c.ts;
}

TEST(DcmEncoder, ByteSwapsRoundTrip) {
    // Big endian: every swapped VR in units, odd remainders kept in place.
    const Bytes be = Bytes{0x00, 0x18, 0x60, 0x20, 0x53, 0x4C, 0x00, 0x04, 0xFF, 0xFF, 0xFF, 0xF4} +  // SL -12
                     Bytes{0x00, 0x28, 0x00, 0x10, 0x55, 0x53, 0x00, 0x03, 0x01, 0x02, 0x03} +        // US, odd
                     Bytes{0x00, 0x28, 0x00, 0x11, 0x55, 0x53, 0x00, 0x02, 0x00, 0x10} +              // US 16
                     Bytes{0x7F, 0xE0, 0x00, 0x10, 0x4F, 0x57, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0x12, 0x34,
                           0x56, 0x78};
    Decoded d;
    decode(be, TS_EXPLICIT_BIG, d);
    ASSERT_EQ(d.status, DECODE_OK);
    EXPECT_EQ(slAt(d.ds, 0x00186020, 0), -12);
    EXPECT_EQ(valueOf(d.ds.get(0x00280010)), (Bytes{0x02, 0x01, 0x03}));
    EXPECT_EQ(usAt(d.ds, 0x00280011, 0), 16);
    EXPECT_EQ(valueOf(d.ds.get(TAG_PIXEL_DATA)), (Bytes{0x34, 0x12, 0x78, 0x56}));
    EXPECT_EQ(encode(d.ds, TS_EXPLICIT_BIG), be);

    // The private syntax swaps only the pixel data.
    const Bytes priv = Bytes{0x28, 0x00, 0x10, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x02} +
                       Bytes{0xE0, 0x7F, 0x10, 0x00, 0x02, 0x00, 0x00, 0x00, 0x12, 0x34};
    Decoded p;
    decode(priv, TS_PRIVATE_IMPLICIT_BIG_PIXELS, p);
    ASSERT_EQ(p.status, DECODE_OK);
    EXPECT_EQ(usAt(p.ds, 0x00280010, 0), 512);
    EXPECT_EQ(valueOf(p.ds.get(TAG_PIXEL_DATA)), (Bytes{0x34, 0x12}));
    EXPECT_EQ(encode(p.ds, TS_PRIVATE_IMPLICIT_BIG_PIXELS), priv);
}

TEST(DcmEncoder, GroupLengthRules) {
    DcmDataSet meta;
    meta.addString(0x00020001, VR_OB, std::string("\x00\x01", 2));
    meta.addString(0x00020010, VR_UI, "1.2.840.10008.1.2");
    // (0002,0000) UL: 14 (OB) + 8 + 18 (UI) = 40.
    const Bytes metaOut = encode(meta, TS_EXPLICIT_LITTLE);
    ASSERT_GE(metaOut.size(), 12u);
    EXPECT_EQ(Bytes(metaOut.begin(), metaOut.begin() + 12),
              (Bytes{0x02, 0x00, 0x00, 0x00, 0x55, 0x4C, 0x04, 0x00, 0x28, 0x00, 0x00, 0x00}));
    EXPECT_EQ(metaOut.size(), 12u + 40u);

    // A command set in implicit VR: (0000,0002) UI "1.2" + pad, (0000,0100) US.
    DcmDataSet command;
    command.addString(0x00000002, VR_UI, "1.2");
    addUS(command, 0x00000100, 0x0030);
    const Bytes cmdOut = encode(command, TS_IMPLICIT_LITTLE);
    EXPECT_EQ(Bytes(cmdOut.begin(), cmdOut.begin() + 12),
              (Bytes{0x00, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x16, 0x00, 0x00, 0x00}));
    Decoded back;
    decode(cmdOut, TS_IMPLICIT_LITTLE, back);
    EXPECT_EQ(back.ds.size(), 2u);
    EXPECT_EQ(usAt(back.ds, 0x00000100, 0), 0x0030);

    // The group length counts its own group only.
    meta.addString(0x00080060, VR_CS, "CT");
    const Bytes mixed = encode(meta, TS_EXPLICIT_LITTLE);
    EXPECT_EQ(mixed[8], 0x28);

    DcmDataSet body;
    body.addString(0x00080005, VR_CS, "ISO_IR 100");
    const Bytes bodyOut = encode(body, TS_EXPLICIT_LITTLE);
    EXPECT_EQ(Bytes(bodyOut.begin(), bodyOut.begin() + 4), (Bytes{0x08, 0x00, 0x05, 0x00}));
    EXPECT_EQ(bodyOut.size(), 18u);
}

TEST(DcmEncoder, VRChoiceOnExplicitOutput) {
    DcmDataSet ds;
    // UN with a dictionary entry takes its VR; a private UN stays UN, long form.
    ds.insert(0x00100010, RefPtr<DcmElement>(new DcmElement(VR_UN, "AB")));
    ds.insert(0x00091001, RefPtr<DcmElement>(new DcmElement(VR_UN, "CD")));
    const Bytes expected = Bytes{0x09, 0x00, 0x01, 0x10, 0x55, 0x4E, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x43, 0x44} +
                           Bytes{0x10, 0x00, 0x10, 0x00, 0x50, 0x4E, 0x02, 0x00, 0x41, 0x42};
    EXPECT_EQ(encode(ds, TS_EXPLICIT_LITTLE), expected);

    // A value too long for a 16-bit length goes out as UN rather than cut.
    DcmDataSet big;
    big.addString(0x00204000, VR_LT, std::string(70000, 'x'));
    const Bytes out = encode(big, TS_EXPLICIT_LITTLE);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 12),
              (Bytes{0x20, 0x00, 0x00, 0x40, 0x55, 0x4E, 0x00, 0x00, 0x70, 0x11, 0x01, 0x00}));
    Decoded d;
    decode(out, TS_EXPLICIT_LITTLE, d, 4096);
    EXPECT_EQ(d.status, DECODE_OK);
    EXPECT_EQ(d.ds.get(0x00204000)->length(), 70000u);
}

TEST(DcmDecoder, DecodeBytesOverAMemoryBlock) {
    const Bytes bytes = {0x10, 0x00, 0x10, 0x00, 0x04, 0x00, 0x00, 0x00, 0x44, 0x6F, 0x65, 0x20};
    DcmDataSet ds;
    uint32_t consumed = 0;
    EXPECT_EQ(decodeBytes(bytes.data(), static_cast<uint32_t>(bytes.size()), TS_IMPLICIT_LITTLE, ds, &consumed),
              DECODE_OK);
    EXPECT_EQ(consumed, 12u);
    std::string name;
    EXPECT_TRUE(ds.getString(0x00100010, VR_PN, name));
    EXPECT_EQ(name, "Doe");
}

// The accumulator outlives the PDUs it was filled from: a message whose last
// value is cut short must not make the decoder reach back into a source that
// is gone.
TEST(DcmDecoder, TruncatedMessageNeverReadsFromAFinishedPdu) {
    LinkedBuffer message;
    {
        // (0010,0010) claims 8 bytes; the PDU brings only 2 of them.
        Bytes* pduBytes = new Bytes{0x10, 0x00, 0x10, 0x00, 0x08, 0x00, 0x00, 0x00, 0x41, 0x42, 0x43, 0x44};
        ASSERT_TRUE(message.Append(pduBytes->data(), 10));
        delete pduBytes;
    }
    DcmDecoder decoder(&message, TS_IMPLICIT_LITTLE);
    DcmDataSet ds;
    EXPECT_EQ(decodeDataSet(decoder, ds), 8u);
    EXPECT_EQ(decoder.status, DECODE_TRUNCATED);
    EXPECT_EQ(message.IncomingCount(), 2u);
}
