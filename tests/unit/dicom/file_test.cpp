#include "dicom/file.h"

#include "data_set_util.h"
#include "decode_util.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <stdlib.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <locale>
#include <sstream>
#include <string>
#include <vector>

#include "dicom/codec.h"
#include "support/byte_buffer.h"

namespace {

typedef std::vector<uint8_t> Bytes;

const char* const kCtImageStorage = "1.2.840.10008.5.1.4.1.1.2";

std::string tempPath(const std::string& name) {
    return ::testing::TempDir() + "trawlex_dicom_" + name + ".dcm";
}

Bytes readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

uint32_t le32(const Bytes& b, size_t at) {
    return static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8 |
           static_cast<uint32_t>(b[at + 2]) << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

bool saveFile(const std::string& path, const std::string& sopClass, const std::string& sopInstance,
              DcmTransferSyntax ts, const DcmDataSet& ds) {
    std::ofstream file(path, std::ios::out | std::ios::binary | std::ios::trunc);
    if (!file.is_open()) return false;
    const bool ok = writePart10(file, DcmFileMeta(sopClass, sopInstance, ts), ds);
    file.close();
    return ok;
}

// A PS3.10 file split as a reader of this system sees it: the meta group
// decoded in explicit VR little endian, the data set decoded under its own
// syntax from an accumulator filled in PDV-sized pieces.
struct StoredFile {
    DcmDataSet meta;
    DcmDataSet body;
    DcmTransferSyntax ts = TS_UNKNOWN;
    int32_t status = -1;
    uint32_t bodySize = 0;
    uint32_t consumed = 0;
};

void loadStoredFile(const Bytes& file, StoredFile& out) {
    ASSERT_GE(file.size(), 144u);
    ASSERT_EQ(std::string(file.begin() + 128, file.begin() + 132), "DICM");
    // (0002,0000) UL 4 and the group length.
    ASSERT_EQ(Bytes(file.begin() + 132, file.begin() + 140), (Bytes{0x02, 0x00, 0x00, 0x00, 0x55, 0x4C, 0x04, 0x00}));
    const uint32_t metaLength = le32(file, 140);
    ASSERT_LE(144u + metaLength, file.size());
    ASSERT_EQ(decodeBytes(file.data() + 144, metaLength, TS_EXPLICIT_LITTLE, out.meta), DECODE_OK);
    std::string uid;
    ASSERT_TRUE(out.meta.getString(0x00020010, VR_UI, uid));
    out.ts = fromUID(uid);

    const uint8_t* body = file.data() + 144 + metaLength;
    out.bodySize = static_cast<uint32_t>(file.size() - 144 - metaLength);
    LinkedBuffer message;
    const uint32_t pdv = 16384;
    for (uint32_t done = 0; done < out.bodySize; done += pdv)
        ASSERT_TRUE(message.Append(body + done, std::min(pdv, out.bodySize - done)));
    DcmDecoder decoder(&message, out.ts);
    out.consumed = decodeDataSet(decoder, out.body);
    out.status = decoder.status;
}

void expectSameDataSet(const DcmDataSet& a, const DcmDataSet& b, const std::string& where);

void expectSameElement(DcmTag tag, const DcmElement& a, const DcmElement& b, const std::string& where) {
    char name[16];
    std::snprintf(name, sizeof name, "(%04X,%04X)", dcmGroup(tag), dcmElementNumber(tag));
    const std::string here = where + name;
    EXPECT_EQ(a.vr(), b.vr()) << here;
    EXPECT_EQ(a.length(), b.length()) << here;
    ASSERT_EQ(a.items() != nullptr, b.items() != nullptr) << here;
    if (a.items() != nullptr) {
        ASSERT_EQ(a.items()->size(), b.items()->size()) << here;
        for (size_t i = 0; i < a.items()->size(); ++i)
            expectSameDataSet(*(*a.items())[i], *(*b.items())[i], here + "[" + std::to_string(i) + "]");
        return;
    }
    ASSERT_EQ(a.heapSize(), b.heapSize()) << here;
    if (a.heapSize() > 0 && a.length() != 0) {
        EXPECT_EQ(0, std::memcmp(a.data(), b.data(), a.heapSize())) << here;
    }
}

void expectSameDataSet(const DcmDataSet& a, const DcmDataSet& b, const std::string& where) {
    ASSERT_EQ(a.size(), b.size()) << where;
    for (DcmDataSet::const_iterator ia = a.begin(), ib = b.begin(); ia != a.end(); ++ia, ++ib) {
        ASSERT_EQ(ia->first, ib->first) << where;
        expectSameElement(ia->first, *ia->second, *ib->second, where);
    }
}

// dcmdump's account of a file's data set, with what legitimately differs
// after a rewrite taken out: group lengths, delimitation items, the
// sequence and item length forms, and the content of the pixel data's
// offset table. Lines that dcmdump writes about problems are kept apart.
struct Dump {
    std::vector<std::string> lines;
    std::vector<std::string> complaints;
    int exitCode = -1;
};

std::string stripComment(const std::string& line) {
    std::string s = line.substr(0, line.find('#'));
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

std::string normalise(std::string line) {
    const char* forms[] = {"(Sequence with explicit length", "(Sequence with undefined length",
                           "(Item with explicit length", "(Item with undefined length"};
    for (const char* form : forms) {
        const size_t at = line.find(form);
        if (at == std::string::npos) continue;
        const std::string kind = std::strncmp(form, "(Seq", 4) == 0 ? "(Sequence" : "(Item";
        return stripComment(line.substr(0, at) + kind + line.substr(at + std::strlen(form)));
    }
    return line;
}

Dump dcmdump(const std::string& path) {
    Dump d;
    const std::string cmd = "dcmdump +L '" + path + "' 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    if (p == nullptr) return d;
    std::string all;
    char chunk[4096];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, p)) > 0) all.append(chunk, n);
    d.exitCode = pclose(p);
    std::istringstream in(all);
    std::string line;
    bool inDataSet = false, afterPixelSequence = false;
    while (std::getline(in, line)) {
        if (line.compare(0, 3, "W: ") == 0 || line.compare(0, 3, "E: ") == 0 || line.compare(0, 3, "F: ") == 0) {
            d.complaints.push_back(line);
            continue;
        }
        if (line == "# Dicom-Data-Set") {
            inDataSet = true;
            continue;
        }
        if (!inDataSet) continue;
        std::string trimmed = line.substr(line.find_first_not_of(' ') == std::string::npos ? 0 : line.find_first_not_of(' '));
        if (trimmed.compare(0, 12, "(fffe,e00d) ") == 0 || trimmed.compare(0, 12, "(fffe,e0dd) ") == 0) continue;
        if (trimmed.size() > 11 && trimmed[0] == '(' && trimmed.compare(6, 5, "0000)") == 0) continue;
        if (afterPixelSequence && trimmed.compare(0, 12, "(fffe,e000) ") == 0) {
            d.lines.push_back("(fffe,e000) offset table");
            afterPixelSequence = false;
            continue;
        }
        if (line.find("(PixelSequence") != std::string::npos) {
            afterPixelSequence = true;
            line = stripComment(line);
        }
        d.lines.push_back(normalise(line));
    }
    return d;
}

}  // namespace

TEST(DcmFile, LayoutOfTheMetaInformation) {
    DcmDataSet ds;
    ds.addString(0x00100010, VR_PN, "Doe^John");
    const std::string path = tempPath("layout");
    ASSERT_TRUE(saveFile(path, kCtImageStorage, "1.2.3.4", TS_EXPLICIT_LITTLE, ds));
    const Bytes file = readFile(path);
    std::remove(path.c_str());

    ASSERT_EQ(file.size(), 278u + 16u);
    EXPECT_EQ(Bytes(file.begin(), file.begin() + 128), Bytes(128, 0));
    EXPECT_EQ(std::string(file.begin() + 128, file.begin() + 132), "DICM");
    // (0002,0000) UL 4, G = 14 + 34 + 16 + 28 + 24 + 18 = 134.
    EXPECT_EQ(Bytes(file.begin() + 132, file.begin() + 144),
              (Bytes{0x02, 0x00, 0x00, 0x00, 0x55, 0x4C, 0x04, 0x00, 0x86, 0x00, 0x00, 0x00}));
    // (0002,0001) OB, reserved, length 2, value 00 01.
    EXPECT_EQ(Bytes(file.begin() + 144, file.begin() + 158),
              (Bytes{0x02, 0x00, 0x01, 0x00, 0x4F, 0x42, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x01}));
    // The data set: (0010,0010) PN 8 "Doe^John".
    EXPECT_EQ(Bytes(file.begin() + 278, file.begin() + 286),
              (Bytes{0x10, 0x00, 0x10, 0x00, 0x50, 0x4E, 0x08, 0x00}));

    StoredFile p;
    loadStoredFile(file, p);
    std::string s;
    EXPECT_EQ(p.ts, TS_EXPLICIT_LITTLE);
    ASSERT_EQ(p.meta.size(), 6u);
    EXPECT_EQ(p.meta.get(0x00020002)->length(), 26u);
    EXPECT_EQ(p.meta.get(0x00020003)->length(), 8u);
    EXPECT_EQ(p.meta.get(0x00020010)->length(), 20u);
    const DcmElement* impl = p.meta.get(0x00020012);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(impl->data()), impl->length()), "2.25.47110815123");
    const DcmElement* version = p.meta.get(0x00020013);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(version->data()), version->length()), "ZENTO0301 ");
    EXPECT_TRUE(p.body.getString(0x00100010, VR_PN, s));
    EXPECT_EQ(s, "Doe^John");
}

TEST(DcmFile, BodyFollowsItsSyntaxAndMetaStaysLittleEndian) {
    DcmDataSet ds;
    ds.addString(0x00080005, VR_CS, "ISO_IR 100");
    addUS(ds, 0x00280010, 512);
    struct Case {
        DcmTransferSyntax ts;
        Bytes body;
    } cases[] = {
        // Implicit: (0008,0005) 32-bit length 10, then (0028,0010) length 2; no group length.
        {TS_IMPLICIT_LITTLE, Bytes{0x08, 0x00, 0x05, 0x00, 0x0A, 0x00, 0x00, 0x00}},
        // Big endian: tag, "CS", 16-bit length, all big endian.
        {TS_EXPLICIT_BIG, Bytes{0x00, 0x08, 0x00, 0x05, 0x43, 0x53, 0x00, 0x0A}},
    };
    for (const Case& c : cases) {
        const std::string path = tempPath("body" + std::to_string(c.ts));
        ASSERT_TRUE(saveFile(path, kCtImageStorage, "1.2.3.4", c.ts, ds));
        const Bytes file = readFile(path);
        std::remove(path.c_str());
        const uint32_t metaLength = le32(file, 140);
        EXPECT_EQ(metaLength, c.ts == TS_IMPLICIT_LITTLE ? 132u : 134u);
        ASSERT_GE(file.size(), 144u + metaLength + 8);
        EXPECT_EQ(Bytes(file.begin() + 144 + metaLength, file.begin() + 152 + metaLength), c.body);
        StoredFile p;
        loadStoredFile(file, p);
        EXPECT_EQ(p.ts, c.ts);
        EXPECT_EQ(p.status, DECODE_OK);
        EXPECT_EQ(usAt(p.body, 0x00280010, 0), 512);
        EXPECT_EQ(p.body.size(), 2u);
    }
}

TEST(DcmFile, WriteOnAStreamThatFailedToOpen) {
    DcmDataSet ds;
    const DcmFileMeta meta(kCtImageStorage, "1.2.3", TS_EXPLICIT_LITTLE);
    std::ofstream never;
    EXPECT_FALSE(writePart10(never, meta, ds)) << "never opened";
    std::ofstream file(::testing::TempDir() + "no/such/dir/x.dcm", std::ios::out | std::ios::binary | std::ios::trunc);
    EXPECT_FALSE(file.is_open());
    EXPECT_FALSE(writePart10(file, meta, ds));
}

TEST(DcmFile, UnknownSyntaxIsWrittenAsExplicitLittleEndian) {
    const DcmFileMeta meta(kCtImageStorage, "1.2.3", TS_UNKNOWN);
    std::string uid;
    ASSERT_TRUE(meta.meta.getString(0x00020010, VR_UI, uid));
    EXPECT_EQ(uid, "1.2.840.10008.1.2.1");
    // Empty UIDs give zero-length elements.
    const DcmFileMeta empty("", "", TS_IMPLICIT_LITTLE);
    EXPECT_EQ(empty.meta.get(0x00020002)->length(), 0u);
}

// The plug-in as a host loads and starts it, with a locale named in the
// environment that the process has not taken: the process's locales (C++ and
// C) stay as they were, so that the host's own numbers keep their form.
TEST(PluginModule, LeavesTheProcessLocaleAsItFoundIt) {
    const std::string cppBefore = std::locale().name();
    const std::string cBefore = std::setlocale(LC_ALL, nullptr);
    const char* const named = std::getenv("LC_ALL");
    const std::string saved = named != nullptr ? named : "";
    setenv("LC_ALL", "C.UTF-8", 1);
    void* module = dlopen(TRAWLEX_BIN_DIR "/Trawlex_dicom.so", RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
    typedef uint8_t (*InitExport)(uint32_t);
    auto init = reinterpret_cast<InitExport>(dlsym(module, "Trawlex_PlugIn_init"));
    ASSERT_NE(init, nullptr);
    init(0);
    EXPECT_EQ(std::locale().name(), cppBefore);
    EXPECT_EQ(std::setlocale(LC_ALL, nullptr), cBefore);
    dlclose(module);
    if (named != nullptr) setenv("LC_ALL", saved.c_str(), 1);
    else unsetenv("LC_ALL");
}

struct Fixture {
    const char* name;
    DcmTransferSyntax ts;
};

void PrintTo(const Fixture& f, std::ostream* os) { *os << f.name; }

const Fixture kFixtures[] = {
    {"implicit_le", TS_IMPLICIT_LITTLE},
    {"explicit_le", TS_EXPLICIT_LITTLE},
    {"explicit_le_undefined", TS_EXPLICIT_LITTLE},
    {"explicit_be", TS_EXPLICIT_BIG},
    {"rle", TS_RLE_LOSSLESS},
    {"jpeg_baseline", TS_JPEG_BASELINE},
    {"jpeg_extended", TS_JPEG_EXTENDED},
    {"jpeg_lossless_sv1", TS_JPEG_LOSSLESS_SV1},
    {"jpeg_lossless", TS_JPEG_LOSSLESS},
    {"jpegls_lossless", TS_JPEG_LS_LOSSLESS},
    {"jpegls_near_lossless", TS_JPEG_LS_NEAR_LOSSLESS},
    {"img2dcm_jpeg", TS_JPEG_BASELINE},
};

// Files made by dcmtk, decoded through the byte buffers, written back with
// writePart10 and compared by dcmdump and by a second decode.
class DcmFileRoundTrip : public ::testing::TestWithParam<Fixture> {};

TEST_P(DcmFileRoundTrip, DcmdumpSeesTheSameDataSet) {
    const std::string name = GetParam().name;
    const std::string original = std::string(TRAWLEX_SOURCE_DIR) + "/tests/data/dicom/" + name + ".dcm";
    const Bytes input = readFile(original);
    ASSERT_FALSE(input.empty()) << original;

    StoredFile in;
    loadStoredFile(input, in);
    ASSERT_EQ(in.ts, GetParam().ts);
    ASSERT_EQ(in.status, DECODE_OK);
    EXPECT_EQ(in.consumed, in.bodySize);
    ASSERT_GT(in.body.size(), 10u);

    std::string sopClass, sopInstance;
    ASSERT_TRUE(in.body.getString(0x00080016, VR_UI, sopClass));
    ASSERT_TRUE(in.body.getString(0x00080018, VR_UI, sopInstance));
    const std::string written = tempPath("roundtrip_" + name);
    ASSERT_TRUE(saveFile(written, sopClass, sopInstance, in.ts, in.body));

    const Dump before = dcmdump(original);
    const Dump after = dcmdump(written);
    EXPECT_EQ(after.exitCode, 0);
    EXPECT_TRUE(after.complaints.empty()) << after.complaints.front();
    ASSERT_GT(before.lines.size(), 10u);
    EXPECT_EQ(after.lines, before.lines);

    StoredFile out;
    loadStoredFile(readFile(written), out);
    EXPECT_EQ(out.ts, in.ts);
    EXPECT_EQ(out.status, DECODE_OK);
    expectSameDataSet(in.body, out.body, name);
    std::string uid;
    EXPECT_TRUE(out.meta.getString(0x00020003, VR_UI, uid));
    EXPECT_EQ(uid, sopInstance);
    std::remove(written.c_str());
}

INSTANTIATE_TEST_SUITE_P(DcmtkFiles, DcmFileRoundTrip, ::testing::ValuesIn(kFixtures),
                         [](const ::testing::TestParamInfo<Fixture>& info) { return std::string(info.param.name); });

// With undefined lengths already in the input, the data set comes back byte
// for byte.
TEST(DcmFileRoundTripBytes, UndefinedLengthFileIsReproducedExactly) {
    const Bytes input = readFile(std::string(TRAWLEX_SOURCE_DIR) + "/tests/data/dicom/explicit_le_undefined.dcm");
    StoredFile in;
    loadStoredFile(input, in);
    ASSERT_EQ(in.status, DECODE_OK);
    const std::string written = tempPath("exact");
    ASSERT_TRUE(saveFile(written, kCtImageStorage, "1.2.3", in.ts, in.body));
    const Bytes output = readFile(written);
    std::remove(written.c_str());
    const uint32_t inMeta = le32(input, 140), outMeta = le32(output, 140);
    EXPECT_EQ(Bytes(output.begin() + 144 + outMeta, output.end()), Bytes(input.begin() + 144 + inMeta, input.end()));
}

// Damaged copies of every fixture: bytes overwritten and the data set cut
// short at pseudo-random places. Whatever the decoder makes of them, it must
// report a known status, stay inside its input (the sanitizer build checks),
// and leave a data set that the encoder can write.
TEST(DcmDecoderHostile, DamagedFixturesDecodeSafely) {
    uint32_t seed = 12345;
    auto next = [&seed]() {
        seed = seed * 1103515245u + 12345u;
        return seed >> 8;
    };
    for (const Fixture& f : kFixtures) {
        const Bytes file = readFile(std::string(TRAWLEX_SOURCE_DIR) + "/tests/data/dicom/" + f.name + ".dcm");
        ASSERT_GT(file.size(), 144u);
        const uint32_t metaLength = le32(file, 140);
        const Bytes body(file.begin() + 144 + metaLength, file.end());
        for (int round = 0; round < 150; ++round) {
            Bytes damaged = body;
            const int hits = 1 + static_cast<int>(next() % 4);
            for (int h = 0; h < hits; ++h) damaged[next() % damaged.size()] = static_cast<uint8_t>(next());
            if (round % 3 == 0) damaged.resize(next() % damaged.size());
            DcmDataSet ds;
            uint32_t consumed = 0;
            const int32_t status = decodeBytes(damaged.data(), static_cast<uint32_t>(damaged.size()), f.ts, ds,
                                               &consumed);
            EXPECT_GE(status, DECODE_OK);
            EXPECT_LE(status, DECODE_TOO_DEEP);
            EXPECT_LE(consumed, damaged.size());
            std::ostringstream os(std::ios::binary);
            DcmEncoder encoder(os, f.ts);
            encodeDataSet(encoder, ds);
            EXPECT_TRUE(os.good());
        }
    }
}
