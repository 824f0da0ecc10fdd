// Bulk values passing by: the bytes of long values are counted at intake, not
// kept, and the decoder must read the message as if they had been. Each case
// is a data set cut into two fragments at every offset (headers, lengths and
// values split, values ending at a fragment's end) and into one-byte
// fragments; decoded from the bytes kept, it must give the status and dump the
// whole bytes give (also where the syntax is the one its first bytes show).
// Real captures, as captured and mutated, must give the same
// window text with passing by on and off, and so must the messages of
// associations not recorded, which are not kept at all.
#include "dicom/bulk_values.h"
#include "dicom/codec.h"
#include "dimse/dump.h"
#include "dimse/pdata_tf.h"
#include "conversation/stream.h"
#include "account/options.h"
#include "face/exports.h"
#include "platform/host_api.h"
#include "support/run_names.h"
#include "tests/hostile/capture_mutator.h"
#include "tests/scratch.h"

#include "dimse_message_util.h"
#include "window_capture.h"

#include "decode_util.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Elements written as the syntax codes them.
class Writer {
public:
    explicit Writer(DcmTransferSyntax ts) : m_ts(ts) {}

    Writer& u16(uint16_t v) {
        const uint8_t lo = static_cast<uint8_t>(v), hi = static_cast<uint8_t>(v >> 8);
        if (tsByteOrder(m_ts) == 2) m_out.insert(m_out.end(), {hi, lo});
        else m_out.insert(m_out.end(), {lo, hi});
        return *this;
    }
    Writer& u32(uint32_t v) {
        if (tsByteOrder(m_ts) == 2) return u16(static_cast<uint16_t>(v >> 16)).u16(static_cast<uint16_t>(v));
        return u16(static_cast<uint16_t>(v)).u16(static_cast<uint16_t>(v >> 16));
    }
    Writer& tag(DcmTag t) { return u16(dcmGroup(t)).u16(dcmElementNumber(t)); }
    Writer& header(DcmTag t, DcmVR vr, uint32_t length) {
        tag(t);
        if (!tsExplicit(m_ts) || dcmGroup(t) == 0) return u32(length);
        m_out.push_back(static_cast<uint8_t>(dcmVRFirst(vr)));
        m_out.push_back(static_cast<uint8_t>(dcmVRSecond(vr)));
        if (dcmLongLengthVR(vr)) return u16(0).u32(length);
        return u16(static_cast<uint16_t>(length));
    }
    // A value of n bytes of a pattern that changes from one byte to the next.
    Writer& element(DcmTag t, DcmVR vr, uint32_t n) {
        header(t, vr, n);
        for (uint32_t i = 0; i < n; ++i) m_out.push_back(static_cast<uint8_t>('A' + (i * 7 + n) % 26));
        return *this;
    }
    Writer& text(DcmTag t, DcmVR vr, const std::string& s) {
        header(t, vr, static_cast<uint32_t>(s.size()));
        m_out.insert(m_out.end(), s.begin(), s.end());
        return *this;
    }
    Writer& item(uint32_t length) { return tag(TAG_ITEM).u32(length); }
    Writer& raw(DcmTag t, uint32_t n) {  // an item or fragment: tag, length, bytes
        tag(t).u32(n);
        for (uint32_t i = 0; i < n; ++i) m_out.push_back(static_cast<uint8_t>(i * 13));
        return *this;
    }
    Writer& itemEnd() { return tag(TAG_ITEM_DELIMITATION).u32(0); }
    Writer& sequenceEnd() { return tag(TAG_SEQUENCE_DELIMITATION).u32(0); }
    Writer& append(const Bytes& b) {
        m_out.insert(m_out.end(), b.begin(), b.end());
        return *this;
    }
    uint32_t size() const { return static_cast<uint32_t>(m_out.size()); }
    const Bytes& bytes() const { return m_out; }

private:
    DcmTransferSyntax m_ts;
    Bytes m_out;
};

// A defined-length sequence or item around bytes written for it.
Bytes definedItem(DcmTransferSyntax ts, const Bytes& body) {
    return Writer(ts).item(static_cast<uint32_t>(body.size())).append(body).bytes();
}

struct DataSetCase {
    const char* name;
    DcmTransferSyntax ts;
    Bytes bytes;
    bool passes;  // some value is passed by
};

std::vector<DataSetCase> dataSetCases() {
    std::vector<DataSetCase> cases;
    {
        Writer w(TS_EXPLICIT_LITTLE);
        w.text(0x00080060, VR_CS, "MR").element(0x00280010, VR_US, 2).element(TAG_PIXEL_DATA, VR_OW, 3000);
        w.element(TAG_TRAILING_PADDING, VR_OB, 2000).element(0x00300001, VR_OB, 1500);  // not read: after the padding
        cases.push_back({"pixel data, trailing padding, an element behind it", TS_EXPLICIT_LITTLE, w.bytes(), true});
    }
    {
        const DcmTransferSyntax ts = TS_EXPLICIT_LITTLE;
        const Bytes inner = Writer(ts).element(0x00091010, VR_OB, 1500).element(0x00100020, VR_LO, 8).bytes();
        const Bytes definedSq = definedItem(ts, inner);
        Writer w(ts);
        w.header(0x00081140, VR_SQ, static_cast<uint32_t>(definedSq.size())).append(definedSq);
        w.header(0x00081150, VR_SQ, DCM_UNDEFINED_LENGTH).item(DCM_UNDEFINED_LENGTH);
        w.element(0x00204000, VR_UT, 2000);
        w.header(0x00082112, VR_SQ, DCM_UNDEFINED_LENGTH).item(DCM_UNDEFINED_LENGTH).element(0x00091011, VR_OW, 1100);
        w.itemEnd().sequenceEnd().itemEnd().item(0).sequenceEnd();
        w.element(0x00081030, VR_LO, 1200).element(0x00100010, VR_PN, 1040);  // a long name, read whole
        w.header(0x00091020, VR_UN, DCM_UNDEFINED_LENGTH).item(DCM_UNDEFINED_LENGTH).element(0x00091021, VR_OB, 1800);
        w.itemEnd().sequenceEnd().element(0x00000901, VR_UN, 1300).element(0x00000902, VR_UN, 0);
        w.element(TAG_PIXEL_DATA, VR_OB, 1026);
        cases.push_back({"nested defined and undefined sequences and items", ts, w.bytes(), true});
    }
    {
        const DcmTransferSyntax ts = TS_IMPLICIT_LITTLE;
        const Bytes inner = Writer(ts).element(0x00281201, VR_OW, 2048).element(0x00080018, VR_UI, 10).bytes();
        const Bytes item = definedItem(ts, inner);
        Writer w(ts);
        w.header(0x00081140, VR_SQ, static_cast<uint32_t>(item.size())).append(item);  // SQ from the dictionary
        w.element(0x00091010, VR_UN, 1500).element(TAG_PIXEL_DATA, VR_OW, 4096);
        cases.push_back({"implicit VR: a sequence the dictionary names, lookup tables", ts, w.bytes(), true});
    }
    {
        const DcmTransferSyntax ts = TS_EXPLICIT_BIG;
        Writer w(ts);
        w.element(0x00181310, VR_US, 8).element(0x00186060, VR_FD, 1600).element(0x00280106, VR_US, 2);
        w.element(0x00540081, VR_UL, 2400).element(TAG_PIXEL_DATA, VR_OW, 2048);
        cases.push_back({"explicit VR big endian: swapped values", ts, w.bytes(), true});
    }
    {
        const DcmTransferSyntax ts = TS_PRIVATE_IMPLICIT_BIG_PIXELS;
        Writer w(ts);
        w.element(0x00280010, VR_US, 2).element(TAG_PIXEL_DATA, VR_OW, 2050).element(TAG_TRAILING_PADDING, VR_OB, 1200);
        cases.push_back({"implicit VR with big-endian pixels", ts, w.bytes(), true});
    }
    {
        const DcmTransferSyntax ts = TS_JPEG_BASELINE;
        Writer w(ts);
        w.element(0x00280010, VR_US, 2).header(TAG_PIXEL_DATA, VR_OB, DCM_UNDEFINED_LENGTH);
        w.raw(TAG_ITEM, 8).raw(TAG_ITEM, 1500).raw(TAG_ITEM, 3000).sequenceEnd();
        w.element(0x7FE10010, VR_OB, 2500);
        cases.push_back({"encapsulated pixel data kept, a long value after it", ts, w.bytes(), true});
    }
    {
        const DcmTransferSyntax ts = TS_EXPLICIT_LITTLE;
        Writer w(ts);
        w.element(0x00091010, VR_OB, 1100).header(0x00091011, VR_OB, 0x80000000).element(0x00091012, VR_OB, 1100);
        cases.push_back({"a bad length after a long value", ts, w.bytes(), true});
    }
    {
        const DcmTransferSyntax ts = TS_EXPLICIT_LITTLE;
        Writer w(ts);
        w.element(0x00091010, VR_OB, 1100).itemEnd().element(0x00091012, VR_OB, 1100);
        cases.push_back({"an item delimiter ends the data set", ts, w.bytes(), true});
    }
    {
        const DcmTransferSyntax ts = TS_EXPLICIT_LITTLE;
        Writer w(ts);
        w.element(0x00091010, VR_OB, 1100).element(TAG_PIXEL_DATA, VR_OW, 3000);
        Bytes cut = w.bytes();
        cut.resize(cut.size() - 1000);
        cases.push_back({"the message ends inside a long value", ts, cut, true});
    }
    {
        const DcmTransferSyntax ts = TS_EXPLICIT_LITTLE;
        Writer w(ts);
        w.element(0x00091010, VR_OB, 1100);
        for (int i = 0; i < 70; ++i) w.header(0x00091020, VR_SQ, DCM_UNDEFINED_LENGTH).item(DCM_UNDEFINED_LENGTH);
        w.element(0x00091012, VR_OB, 1100);
        cases.push_back({"sequences nested too deep", ts, w.bytes(), true});
    }
    {
        const DcmTransferSyntax ts = TS_EXPLICIT_LITTLE;
        Writer w(ts);
        w.element(0x00091010, VR_OB, 1100).item(4).element(0x00091012, VR_OB, 1100);
        cases.push_back({"an item where an element belongs", ts, w.bytes(), true});
    }
    {
        const DcmTransferSyntax ts = TS_EXPLICIT_LITTLE;
        Writer w(ts);
        w.header(0x00091020, VR_SQ, 40).item(DCM_UNDEFINED_LENGTH).element(0x00091010, VR_OB, 1100).itemEnd();
        w.element(0x00091012, VR_OB, 1100);
        cases.push_back({"a value running past its sequence's length", ts, w.bytes(), true});
    }
    {
        const DcmTransferSyntax ts = TS_EXPLICIT_LITTLE;
        Writer w(ts);
        w.element(0x00100010, VR_PN, 1500).element(0x00080018, VR_UI, 1030).element(0x00091012, VR_OB, 1024);
        cases.push_back({"values read whole by tag, one at the bound", ts, w.bytes(), false});
    }
    return cases;
}

struct Decoded {
    int32_t status;
    uint32_t consumed;
    std::string dump;
    bool operator==(const Decoded& o) const {
        return status == o.status && (status != DECODE_OK || consumed == o.consumed) && dump == o.dump;
    }
};

Decoded decodeWhole(const DataSetCase& c, DcmTransferSyntax ts) {
    DcmDataSet dataSet;
    Decoded d{0, 0, ""};
    d.status = decodeBytes(c.bytes.data(), static_cast<uint32_t>(c.bytes.size()), ts, dataSet, &d.consumed);
    DumpContext dump;
    DumpDataSet(dump, dataSet);
    d.dump = dump.text;
    return d;
}

// Through a reader as fragments ending at the given offsets (the last takes
// the rest), in the case's syntax or in the one the first bytes show (else
// implicit VR little endian, as where no A-ASSOCIATE was seen): ts.
Decoded decodeKept(const DataSetCase& c, const std::vector<uint32_t>& cuts, bool inferred, DcmTransferSyntax& ts,
                   uint32_t& kept, bool& passed) {
    PDataTF reader;
    uint32_t at = 0;
    for (size_t i = 0; i <= cuts.size(); ++i) {
        const uint32_t end = i < cuts.size() ? cuts[i] : static_cast<uint32_t>(c.bytes.size());
        reader.startFragment(end - at,
                             inferred ? PDataTF::Keeping::AllButBulkValuesInferred : PDataTF::Keeping::AllButBulkValues,
                             inferred ? TS_IMPLICIT_LITTLE : c.ts);
        // Each fragment in two pieces, as segments bring it: the first bytes alone.
        const uint32_t piece = end - at < 3 ? end - at : 3;
        reader.addFragment(c.bytes.data() + at, piece);
        reader.addFragment(c.bytes.data() + at + piece, end - at - piece);
        at = end;
    }
    kept = reader.m_accumulator.IncomingCount();
    passed = reader.passedBulkValues();
    ts = inferred ? TS_IMPLICIT_LITTLE : c.ts;
    if (inferred) reader.inferredSyntax(ts);
    DcmDecoder decoder(&reader.m_accumulator, ts);
    reader.describePassedValues(decoder);
    DcmDataSet dataSet;
    Decoded d{0, 0, ""};
    d.consumed = decodeDataSet(decoder, dataSet);
    d.status = decoder.status;
    DumpContext dump;
    DumpDataSet(dump, dataSet);
    d.dump = dump.text;
    return d;
}

}  // namespace

TEST(BulkValues, DecodeAsTheWholeBytesAtEveryFragmentBoundary) {
    for (const DataSetCase& c : dataSetCases()) {
        const Decoded whole = decodeWhole(c, c.ts);
        const uint32_t n = static_cast<uint32_t>(c.bytes.size());
        std::vector<std::vector<uint32_t>> layouts;
        for (uint32_t k = 0; k <= n; ++k) layouts.push_back({k});
        std::vector<uint32_t> bytewise;
        for (uint32_t k = 1; k < n; ++k) bytewise.push_back(k);
        layouts.push_back(bytewise);
        // Little endian data sets also with the syntax their first bytes show.
        const bool inferable = c.ts == TS_IMPLICIT_LITTLE || c.ts == TS_EXPLICIT_LITTLE;
        for (size_t l = 0; l < 2 * layouts.size(); ++l) {
            const bool inferred = l >= layouts.size();
            if (inferred && !inferable) break;
            const std::vector<uint32_t>& cuts = layouts[l % layouts.size()];
            uint32_t kept = 0;
            bool passed = false;
            DcmTransferSyntax ts;
            const Decoded got = decodeKept(c, cuts, inferred, ts, kept, passed);
            const Decoded expected = ts == c.ts ? whole : decodeWhole(c, ts);
            const std::string where = std::string(c.name) + (inferred ? ", inferred, " : ", ") +
                                      std::to_string(cuts.size()) + " cut(s), the first at " + std::to_string(cuts[0]);
            ASSERT_EQ(got, expected) << where << "\nstatus " << got.status << " against " << expected.status
                                     << "\n" << got.dump << "\nagainst\n" << expected.dump;
            // A first fragment too short to show the syntax: implicit VR, walked so.
            if (ts != c.ts) continue;
            EXPECT_EQ(passed, c.passes) << where;
            if (c.passes) EXPECT_LT(kept, n) << where;
            else EXPECT_EQ(kept, n) << where;
        }
    }
}

namespace {

const EndpointKey kScu = makeEndpointKey(kLoopback, 40000);
const EndpointKey kScp = makeEndpointKey(kLoopback, 104);

}  // namespace

// A C-STORE of explicit VR little endian pixel data in a syntax the
// association named or that its first bytes show: while it comes, its pixel
// bytes are held only where it will be saved, and the record is the same as
// with every byte kept.
TEST(BulkValues, PixelBytesHeldWhileComingOnlyWhenSaved) {
    const Bytes uid = text("1.2.840.10008.1.2.1");
    Writer w(TS_EXPLICIT_LITTLE);
    w.text(0x00080016, VR_UI, "1.2.840.10008.5.1.4.1.1.7").text(0x00080018, VR_UI, "1.2.3.4");
    w.element(TAG_PIXEL_DATA, VR_OW, 60000);
    const Bytes first(w.bytes().begin(), w.bytes().begin() + 30000), rest(w.bytes().begin() + 30000, w.bytes().end());
    struct Case {
        const char* name;
        bool named, save;
    } cases[] = {{"named", true, false}, {"inferred", false, false}, {"saved", true, true}};
    for (const Case& c : cases) {
        std::string texts[2];
        for (const bool keepAll : {true, false}) {
            keepBulkValues(keepAll);
            WindowCapture window;
            g_saveImages = c.save ? 1 : 0;
            dcmStream stream(0x3f);
            if (c.named) {
                stream.association().syntaxes().set(1, uid.data(), static_cast<uint32_t>(uid.size()));
            }
            for (const Bytes& p : {pdataTf(pdv(1, 3, storeCommand())), pdataTf(pdv(1, 0, first))}) {
                ASSERT_TRUE(stream.m_buffer.append(p.data(), static_cast<uint32_t>(p.size())));
                EXPECT_TRUE(stream.runPdus({kScu, kScp}, 1));
            }
            ASSERT_NE(stream.m_dimse.reader, nullptr);
            const uint32_t held = stream.m_dimse.reader->m_accumulator.IncomingCount();
            if (keepAll || c.save) EXPECT_EQ(held, first.size()) << c.name;
            else EXPECT_LT(held, 1024u) << c.name;
            if (c.save) continue;  // no file is written
            const Bytes last = pdataTf(pdv(1, 2, rest));
            ASSERT_TRUE(stream.m_buffer.append(last.data(), static_cast<uint32_t>(last.size())));
            EXPECT_TRUE(stream.runPdus({kScu, kScp}, 1));
            texts[keepAll] = window.text();
        }
        EXPECT_EQ(texts[0], texts[1]) << c.name;
        if (!c.save) {
            EXPECT_NE(texts[0].find("(7fe0,0010),OW,60000,"), std::string::npos) << c.name << texts[0];
        }
    }
    keepBulkValues(false);
    g_saveImages = 0;
}

// A data set whose fragments name two contexts, of syntaxes that read its
// bytes differently (or whose kind changes after its first fragment): the
// window text is the same whether its bulk values pass by or it is kept
// whole to be saved, and it is read as its first fragment names it.
TEST(BulkValues, FragmentsOfTwoContextsReadAsTheFirstNamesIt) {
    char here[4096];
    ASSERT_NE(getcwd(here, sizeof here), nullptr);
    const Bytes explicitLittle = text("1.2.840.10008.1.2.1"), implicitLittle = text("1.2.840.10008.1.2");
    // Contexts 1 explicit, 3 implicit VR little endian. The data set is in the
    // syntax of the first fragment's context, a long value cut by the second
    // fragment; or (crafted) only an OB element and an IS in explicit VR,
    // whose header reads in implicit VR as a value of 16,975 bytes: walked as
    // one syntax and decoded as the other, its record would depend on whether
    // the OB's bytes were kept.
    struct Case {
        const char* name;
        uint8_t firstContext, lastContext, lastControl;
        bool crafted;
        const char* shown;  // in the record
    } cases[] = {
        {"explicit, then implicit", 1, 3, 2, false, "(0020,0013),IS,2,"},
        {"implicit, then explicit", 3, 1, 2, false, "(0020,0013),IS,2,"},
        {"a data set, then a command", 1, 1, 3, false, "(0020,0013),IS,2,"},
        {"crafted, implicit then explicit", 3, 1, 2, true, "Failed to decode DataSet"},
    };
    for (const Case& c : cases) {
        Writer w(c.firstContext == 1 || c.crafted ? TS_EXPLICIT_LITTLE : TS_IMPLICIT_LITTLE);
        if (c.crafted) {
            w.element(0x00111010, VR_OB, 1500).text(0x00200013, VR_IS, "7 ");
        } else {
            w.text(0x00080016, VR_UI, "1.2.840.10008.5.1.4.1.1.7").text(0x00080018, VR_UI, "1.2.3.4");
            w.text(0x00100010, VR_PN, "DOE^JANE").element(0x00111010, VR_OB, 3000).text(0x00200013, VR_IS, "7 ");
        }
        const Bytes first(w.bytes().begin(), w.bytes().begin() + 1400), rest(w.bytes().begin() + 1400, w.bytes().end());
        std::string texts[2];
        for (const int save : {0, 1}) {
            // A directory of its own, as a fresh run saves into.
            const std::string scratch = scratchDirectory("bulk_contexts");
            ASSERT_EQ(chdir(scratch.c_str()), 0);
            forgetNamesInRun();
            WindowCapture window;
            // The two runs' texts are compared whole, stamps included.
            trawlex_host::set_clock(1700000000, 0);
            g_saveImages = save;
            dcmStream stream(0x3f);
            stream.association().syntaxes().set(1, explicitLittle.data(),
                                                       static_cast<uint32_t>(explicitLittle.size()));
            stream.association().syntaxes().set(3, implicitLittle.data(),
                                                       static_cast<uint32_t>(implicitLittle.size()));
            for (const Bytes& p : {pdataTf(pdv(c.firstContext, 3, storeCommand())),
                                   pdataTf(pdv(c.firstContext, 0, first)), pdataTf(pdv(c.lastContext, c.lastControl, rest))}) {
                ASSERT_TRUE(stream.m_buffer.append(p.data(), static_cast<uint32_t>(p.size())));
                EXPECT_TRUE(stream.runPdus({kScu, kScp}, 1));
            }
            texts[save] = window.text();
            ASSERT_EQ(chdir(here), 0);
            std::system(("rm -rf " + scratch).c_str());
        }
        EXPECT_EQ(texts[0], texts[1]) << c.name;
        EXPECT_NE(texts[0].find(c.shown), std::string::npos) << c.name << texts[0];
        if (!c.crafted) {
            const std::string context = "Presentation Context ID: " + std::to_string(c.firstContext) + "\r\n";
            EXPECT_NE(texts[0].find("PDATATF - DataSet\r\n" + context), std::string::npos) << c.name << texts[0];
        }
    }
    g_saveImages = 0;
    trawlex_host::use_wall_clock();
    forgetNamesInRun();
}

namespace {

std::string replayThroughExports(const std::vector<CaptureFrame>& frames) {
    WindowCapture window;
    Trawlex_PlugIn_init(0);
    for (const CaptureFrame& f : frames) {
        trawlex_host::set_clock(f.seconds, f.microseconds);
        Trawlex_PlugIn_onDataEx(f.record.data(), f.payload.data(), static_cast<int32_t>(f.payload.size()), f.number);
    }
    Trawlex_PlugIn_init(0);
    return window.text();
}

std::vector<std::string> captureNames() {
    std::vector<std::string> names;
    const std::string dir = std::string(TRAWLEX_SOURCE_DIR) + "/tests/data/captures";
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            if (name.size() > 5 && name.compare(name.size() - 5, 5, ".pcap") == 0) names.push_back(dir + "/" + name);
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

TEST(BulkValues, CapturesGiveTheSameWindowTextWithEveryByteKept) {
    const std::string scratch = scratchDirectory("bulk_values");
    const std::string mutant = scratch + "/mutant.pcap";
    const std::vector<std::string> names = captureNames();
    ASSERT_GE(names.size(), 20u);
    size_t stores = 0;
    for (const std::string& path : names) {
        for (uint64_t seed = 0; seed < 8; ++seed) {
            std::string file = path, what = "as captured", error;
            if (seed != 0) {
                hostile::Capture capture;
                ASSERT_TRUE(hostile::readCapture(path, capture, error)) << error;
                what.clear();
                hostile::mutate(capture, seed * 7919 + path.size(), what);
                ASSERT_TRUE(hostile::writeCapture(mutant, capture, error)) << error;
                file = mutant;
            }
            std::vector<CaptureFrame> frames;
            ASSERT_TRUE(readCaptureFrames(file, frames, error)) << error;
            // Every association recorded, then those of some services only
            // (the others' messages are not kept at all).
            for (const uint32_t mask : {uint32_t{kRecordAll}, uint32_t{kRecordWorklist | kRecordFilmPrint}}) {
                g_recordMask = mask;
                keepBulkValues(true);
                const std::string expected = replayThroughExports(frames);
                keepBulkValues(false);
                const std::string got = replayThroughExports(frames);
                ASSERT_EQ(got, expected) << path << ": " << what << ", record mask " << mask;
                stores += mask == kRecordAll && expected.find("(7fe0,0010)") != std::string::npos;
            }
        }
    }
    g_recordMask = kRecordAll;
    EXPECT_GE(stores, 20u);
    unlink(mutant.c_str());
    rmdir(scratch.c_str());
}
