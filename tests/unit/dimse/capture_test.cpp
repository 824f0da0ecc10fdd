// C-STORE records and capture: the simplified record, the save order and the
// file names; film-print capture of N-SET image boxes.
#include "conversation/stream.h"
#include "dimse/cstore_capture.h"
#include "imaging/film_capture.h"
#include "account/options.h"
#include "support/run_names.h"
#include "tests/scratch.h"

#include "dimse_message_util.h"
#include "window_capture.h"

#include "data_set_util.h"

#include <gtest/gtest.h>
#include <jpeglib.h>

#include <cstring>
#include <unistd.h>

namespace {

const EndpointKey kScu = makeEndpointKey(kLoopback, 40000);
const EndpointKey kScp = makeEndpointKey(kLoopback, 104);

class ImageCaptureTest : public testing::Test {
protected:
    void SetUp() override {
        dir_ = scratchDirectory("capture");
        ASSERT_EQ(chdir(dir_.c_str()), 0);
        resetRecordingOptions();
        forgetNamesInRun();
    }
    void TearDown() override { resetRecordingOptions(); }

    void feed(dcmStream& stream, const Bytes& bytes) {
        stream.m_buffer.append(bytes.data(), static_cast<uint32_t>(bytes.size()));
        stream.runPdus({kScu, kScp}, 1);
    }
    std::string dir_;
};

bool exists(const char* name) { return access(name, F_OK) == 0; }

// Saw the data set's record arrive in the window while its file already existed.
struct SaveOrderProbe {
    bool sawDataSet = false;
    bool fileExisted = false;
};
void probeSink(void* context, const char* bytes, size_t length) {
    auto* probe = static_cast<SaveOrderProbe*>(context);
    if (std::string(bytes, length).find("PDATATF - DataSet") != std::string::npos) {
        probe->sawDataSet = true;
        probe->fileExisted = exists("1.2.3.dcm");
    }
}

}  // namespace

TEST_F(ImageCaptureTest, DataSetIsSavedBeforeItsRecordAndTheCommandNever) {
    WindowCapture window;
    SaveOrderProbe probe;
    trawlex_host::set_edit_observer(window.handle(), probeSink, &probe);
    g_saveImages = 1;
    dcmStream stream(0x3f);
    feed(stream, pdataTf(pdv(1, 3, storeCommand())));
    EXPECT_FALSE(exists("1.2.3.dcm"));  // the command set produces no file
    feed(stream, pdataTf(pdv(1, 2, ctDataSet())));
    EXPECT_TRUE(probe.sawDataSet);
    EXPECT_TRUE(probe.fileExisted);
}

TEST_F(ImageCaptureTest, NoFileWithoutTheOptionOrForAStreamNotRecorded) {
    dcmStream recorded(0x3f);
    feed(recorded, pdataTf(pdv(1, 3, storeCommand())) + pdataTf(pdv(1, 2, ctDataSet())));
    g_saveImages = 1;
    dcmStream notRecorded(0x02);
    feed(notRecorded, pdataTf(pdv(1, 3, storeCommand())) + pdataTf(pdv(1, 2, ctDataSet())));
    EXPECT_FALSE(exists("1.2.3.dcm"));
}

TEST_F(ImageCaptureTest, FileStems) {
    struct Case {
        std::string uid, stem;
    } cases[] = {
        {"1.2.3.4", "1.2.3.4"},
        {"../../etc/x", ".._..______"},
        {"1.2\\3 4", "1.2_3_4"},
        {"", "1"},
    };
    for (const Case& c : cases) EXPECT_EQ(cstoreFileStem(c.uid), c.stem) << c.uid;
}

// Without an A-ASSOCIATE the data set's first element tells its encoding; a
// file is saved only in a syntax so inferred, never for encapsulated pixel
// data (its compression is not told) or bytes that fit neither.
TEST_F(ImageCaptureTest, TransferSyntaxInferredWithoutAnAssociation) {
    const auto explicitLe = [](uint32_t tag, const char* vr, const Bytes& value) {
        Bytes e{static_cast<uint8_t>(tag >> 16), static_cast<uint8_t>(tag >> 24), static_cast<uint8_t>(tag),
                static_cast<uint8_t>(tag >> 8), static_cast<uint8_t>(vr[0]), static_cast<uint8_t>(vr[1])};
        return e + usValue(static_cast<uint16_t>(value.size())) + value;
    };
    const Bytes explicitSet = explicitLe(0x00080016, "UI", textValue("1.2.840.10008.5.1.4.1.1.2", '\0')) +
                              explicitLe(0x00080018, "UI", textValue("1.2.3", '\0')) +
                              explicitLe(0x00100010, "PN", textValue("DOE^JANE", ' '));
    // Pixel data OB of undefined length: an empty offset table, one fragment, the delimiter.
    const Bytes encapsulated = explicitSet + Bytes{0xE0, 0x7F, 0x10, 0x00, 'O', 'B', 0, 0, 0xFF, 0xFF, 0xFF, 0xFF,
                                                   0xFE, 0xFF, 0x00, 0xE0, 0, 0, 0, 0,
                                                   0xFE, 0xFF, 0x00, 0xE0, 4, 0, 0, 0, 0xFF, 0xD8, 0xFF, 0xD9,
                                                   0xFE, 0xFF, 0xDD, 0xE0, 0, 0, 0, 0};
    Bytes bigEndian = ctDataSet();
    std::swap(bigEndian[0], bigEndian[1]);
    std::swap(bigEndian[2], bigEndian[3]);
    const struct Case {
        const char* name;
        Bytes dataSet;
        bool saved;
        const char* line;
    } cases[] = {
        {"implicit VR", ctDataSet(), true, "Transfer syntax inferred: 1.2.840.10008.1.2\r\n"},
        {"explicit VR", explicitSet, true, "Transfer syntax inferred: 1.2.840.10008.1.2.1\r\n"},
        {"encapsulated pixel data", encapsulated, false, "unknown compression; not saved\r\n"},
        {"neither", bigEndian, false, "Transfer syntax not known: not saved\r\n"},
    };
    for (const Case& c : cases) {
        WindowCapture window;
        g_saveImages = 1;
        dcmStream stream(0x3f);
        feed(stream, pdataTf(pdv(1, 3, storeCommand())) + pdataTf(pdv(1, 2, c.dataSet)));
        EXPECT_EQ(exists("1.2.3.dcm"), c.saved) << c.name;
        EXPECT_NE(window.text().find(c.line), std::string::npos) << c.name << "\n" << window.text();
        unlink("1.2.3.dcm");
        forgetNamesInRun();
    }
}

TEST_F(ImageCaptureTest, SimplifiedStoreRecord) {
    WindowCapture window;
    g_simpleRecord = 1;
    dcmStream stream(0x3f);
    // as the A-ASSOCIATE-AC names it
    stream.association().syntaxes().set(1, reinterpret_cast<const uint8_t*>("1.2.840.10008.1.2"), 17);
    feed(stream, pdataTf(pdv(1, 3, storeCommand())) + pdataTf(pdv(1, 2, ctDataSet())));
    const std::string text = window.text();
    const size_t header = text.find("\r\n");
    ASSERT_NE(header, std::string::npos);
    // "PDATATF - C_STORE 图像存储" ends its line with the record's closing CR LF.
    EXPECT_EQ(text.substr(header + 2),
              "127.0.0.1:40000 ---> 127.0.0.1:104 PDATATF - C_STORE \xCD\xBC\xCF\xF1\xB4\xE6\xB4\xA2\r\n"
              "[CT] - DOE^JANE 42\r\nUID: 1.2.3\r\n\r\n");
    // Other messages are still written in full.
    const Bytes response = implicitElement(0x00000100, usValue(0x8001)) + implicitElement(0x00000900, usValue(0));
    dcmStream scp(0x3f);
    const Bytes rsp = pdataTf(pdv(1, 3, response));
    scp.m_buffer.append(rsp.data(), static_cast<uint32_t>(rsp.size()));
    scp.runPdus({kScp, kScu}, 2);
    EXPECT_NE(window.text().find("PDATATF - C_STORE_RSP\r\nPresentation Context ID: 1\r\n(0000,0100),US,2,CommandField"),
              std::string::npos);
}

// A setting changed while a data set comes applies from the next message on:
// the data set is saved, and written in full or shortened, as its first
// fragment found the options.
TEST_F(ImageCaptureTest, SettingsChangedInsideAMessageApplyToTheNextOne) {
    const struct Case {
        const char* name;
        RelaxedOption<int32_t>& option;
        int32_t atFirstFragment;
        bool saved, shortened;
    } cases[] = {
        {"images saved from the first fragment", g_saveImages, 1, true, false},
        {"images saved from the last fragment", g_saveImages, 0, false, false},
        {"shortened from the first fragment", g_simpleRecord, 1, false, true},
        {"shortened from the last fragment", g_simpleRecord, 0, false, false},
    };
    const Bytes dataSet = ctDataSet();
    const Bytes head(dataSet.begin(), dataSet.begin() + 20), rest(dataSet.begin() + 20, dataSet.end());
    for (const Case& c : cases) {
        WindowCapture window;
        dcmStream stream(0x3f);
        feed(stream, pdataTf(pdv(1, 3, storeCommand())));
        c.option = c.atFirstFragment;
        feed(stream, pdataTf(pdv(1, 0, head)));
        c.option = 1 - c.atFirstFragment;
        feed(stream, pdataTf(pdv(1, 2, rest)));
        EXPECT_EQ(exists("1.2.3.dcm"), c.saved) << c.name;
        EXPECT_EQ(window.text().find("[CT] - DOE^JANE 42\r\n") != std::string::npos, c.shortened) << c.name;
        EXPECT_EQ(window.text().find("PDATATF - DataSet") != std::string::npos, !c.shortened) << c.name;
        unlink("1.2.3.dcm");
        forgetNamesInRun();
        resetRecordingOptions();
    }
}

TEST_F(ImageCaptureTest, SimplifiedRecordWithMissingElements) {
    WindowCapture window;
    g_simpleRecord = 1;
    dcmStream stream(0x3f);
    // as the A-ASSOCIATE-AC names it
    stream.association().syntaxes().set(1, reinterpret_cast<const uint8_t*>("1.2.840.10008.1.2"), 17);
    feed(stream, pdataTf(pdv(1, 3, storeCommand())) +
                     pdataTf(pdv(1, 2, implicitElement(0x00280010, usValue(1)))));
    EXPECT_NE(window.text().find("\r\n[] -  \r\nUID: \r\n\r\n"), std::string::npos) << window.text();
}

TEST_F(ImageCaptureTest, UnwritableDirectoryStillWritesTheRecord) {
    WindowCapture window;
    ASSERT_EQ(chdir("/proc"), 0);
    g_saveImages = 1;
    dcmStream stream(0x3f);
    feed(stream, pdataTf(pdv(1, 3, storeCommand())) + pdataTf(pdv(1, 2, ctDataSet())));
    EXPECT_NE(window.text().find("PDATATF - DataSet"), std::string::npos);
    // The failure is in the window, naming the file and the system's reason.
    EXPECT_NE(window.text().find("[Error] Cannot write 1.2.3.dcm: "), std::string::npos) << window.text();
}

namespace {

// An N-SET data set of a grayscale image box: position, and one item with
// rows, columns, bits allocated, bits stored when not negative and the pixel bytes.
DcmDataSet* imageBox(int position, uint16_t rows, uint16_t columns, uint16_t bits, const std::vector<uint8_t>& pixels,
                     uint32_t lengthOverride = 0, int bitsStored = -1) {
    auto* set = new DcmDataSet;
    if (position >= 0) addUS(*set, 0x20200010, static_cast<uint16_t>(position));
    RefPtr<DcmDataSet> item(new DcmDataSet);
    addUS(*item, 0x00280010, rows);
    addUS(*item, 0x00280011, columns);
    addUS(*item, 0x00280100, bits);
    if (bitsStored >= 0) addUS(*item, 0x00280101, static_cast<uint16_t>(bitsStored));
    RefPtr<DcmElement> px(new DcmElement(bits > 8 ? VR_OW : VR_OB));
    uint8_t* data = new uint8_t[pixels.size() + 1];
    std::memcpy(data, pixels.data(), pixels.size());
    px->setValue(px->vr(), lengthOverride ? lengthOverride : static_cast<uint32_t>(pixels.size()), data);
    item->insert(0x7FE00010, px);
    auto* seq = new DcmSequence;
    seq->append(item);
    set->insert(0x20200110, sequenceOf(seq));
    return set;
}

// Decodes a JPEG file with libjpeg into rows of gray samples.
std::vector<std::vector<int>> decodeGray(const char* name) {
    std::vector<std::vector<int>> rows;
    FILE* f = std::fopen(name, "rb");
    if (f == nullptr) return rows;
    jpeg_decompress_struct info;
    jpeg_error_mgr err;
    info.err = jpeg_std_error(&err);
    jpeg_create_decompress(&info);
    jpeg_stdio_src(&info, f);
    jpeg_read_header(&info, TRUE);
    jpeg_start_decompress(&info);
    std::vector<uint8_t> line(info.output_width * info.output_components);
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = line.data();
        jpeg_read_scanlines(&info, &row, 1);
        rows.emplace_back(line.begin(), line.end());
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    std::fclose(f);
    return rows;
}

}  // namespace

TEST_F(ImageCaptureTest, FilmImageIsUprightAsSentAndTheDataSetKeepsItsPixels) {
    std::unique_ptr<DcmDataSet> set(imageBox(3, 2, 3, 8, {40, 80, 120, 160, 200, 240}));
    CaptureFilmImage(*set);
    const auto rows = decodeGray("print_03.jpg");
    ASSERT_EQ(rows.size(), 2u);
    ASSERT_EQ(rows[0].size(), 3u);
    const int expected[2][3] = {{40, 80, 120}, {160, 200, 240}};
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(rows[r][c], expected[r][c], 12) << r << "," << c;
    RefPtr<DcmElement> px;
    set->getSequence(0x20200110)->operator[](0)->find(0x7FE00010, px);
    EXPECT_EQ(px->data()[0], 40);  // the rows were turned over on a copy
    CaptureFilmImage(*set);
    EXPECT_TRUE(exists("print_03_2.jpg"));  // the next film's image of the same box
}

// Four 8x8 blocks of one sample each (JPEG keeps flat blocks to a level or
// two), scaled by Bits Stored when it is there and fits Bits Allocated.
TEST_F(ImageCaptureTest, FilmImageGreyRangeFollowsBitsStored) {
    struct Case {
        const char* name;
        uint16_t allocated;
        int stored;
        uint32_t samples[4];
        int grey[4];
    } cases[] = {
        {"12 of 16 bits, above the range white", 16, 12, {0, 2048, 4095, 5000}, {0, 127, 255, 255}},
        {"16 of 16 bits", 16, 16, {0, 4095, 32768, 65535}, {0, 15, 127, 255}},
        {"no Bits Stored: Bits Allocated's range", 16, -1, {0, 4095, 32768, 65535}, {0, 15, 127, 255}},
        {"Bits Stored above Bits Allocated is ignored", 16, 17, {0, 4095, 32768, 65535}, {0, 15, 127, 255}},
        {"Bits Stored 0 is ignored", 16, 0, {0, 4095, 32768, 65535}, {0, 15, 127, 255}},
        {"6 of 8 bits", 8, 6, {0, 32, 63, 200}, {0, 129, 255, 255}},
        {"8 of 8 bits", 8, 8, {0, 32, 63, 200}, {0, 32, 63, 200}},
    };
    for (const Case& c : cases) {
        const size_t bytes = c.allocated / 8;
        std::vector<uint8_t> pixels(8 * 32 * bytes);
        for (size_t i = 0; i < 8 * 32; ++i) {
            const uint32_t v = c.samples[(i % 32) / 8];
            pixels[i * bytes] = static_cast<uint8_t>(v);
            if (bytes == 2) pixels[i * bytes + 1] = static_cast<uint8_t>(v >> 8);
        }
        std::unique_ptr<DcmDataSet> set(imageBox(1, 8, 32, c.allocated, pixels, 0, c.stored));
        forgetNamesInRun();
        std::remove("print_01.jpg");
        CaptureFilmImage(*set);
        const auto rows = decodeGray("print_01.jpg");
        ASSERT_EQ(rows.size(), 8u) << c.name;
        for (int block = 0; block < 4; ++block)
            EXPECT_NEAR(rows[4][block * 8 + 4], c.grey[block], 2) << c.name << ", block " << block;
    }
}

TEST_F(ImageCaptureTest, FilmImageCases) {
    struct Case {
        const char* name;
        DcmDataSet* set;
        const char* file;  // expected file, or null for none
    } cases[] = {
        {"position missing", imageBox(-1, 2, 3, 8, {1, 2, 3, 4, 5, 6}), "print_00.jpg"},
        {"position 123", imageBox(123, 2, 3, 8, {1, 2, 3, 4, 5, 6}), "print_123.jpg"},
        {"16-bit samples", imageBox(4, 1, 3, 16, {0, 0, 1, 1, 0xFF, 0xFF}), "print_04.jpg"},
        {"padding byte ignored: 41 rows of 31", imageBox(5, 41, 31, 8, std::vector<uint8_t>(1272, 9)), "print_05.jpg"},
        {"rows 0", imageBox(6, 0, 3, 8, {1, 2, 3}), nullptr},
        {"columns 0", imageBox(7, 2, 0, 8, {1, 2, 3, 4}), nullptr},
        {"pixel data shorter than the rows", imageBox(8, 2, 3, 8, {1, 2, 3, 4}), nullptr},
        {"undefined length", imageBox(9, 2, 3, 8, {1, 2, 3, 4, 5, 6}, 0xFFFFFFFF), nullptr},
    };
    for (const Case& c : cases) {
        std::unique_ptr<DcmDataSet> set(c.set);
        forgetNamesInRun();
        CaptureFilmImage(*set);
        if (c.file != nullptr) {
            EXPECT_TRUE(exists(c.file)) << c.name;
        }
    }
    for (const char* n : {"print_06.jpg", "print_07.jpg", "print_08.jpg", "print_09.jpg"}) EXPECT_FALSE(exists(n)) << n;
    // Colour image boxes and empty sequences produce nothing.
    DcmDataSet colour;
    addUS(colour, 0x20200010, 10);
    colour.insert(0x20200111, sequenceOf(new DcmSequence));
    colour.insert(0x20200110, sequenceOf(new DcmSequence));
    CaptureFilmImage(colour);
    EXPECT_FALSE(exists("print_10.jpg"));
}
