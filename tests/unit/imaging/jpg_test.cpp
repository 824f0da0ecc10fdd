#include "imaging/image_jpg.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include <jpeglib.h>

namespace {

// An output stream over a byte vector; `acceptPerWrite` limits how many bytes
// one write stores, as a full disk would.
class MemoryOut : public std::streambuf {
public:
    std::vector<uint8_t> bytes;
    std::streamsize acceptPerWrite = std::numeric_limits<std::streamsize>::max();

protected:
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        const std::streamsize take = n < acceptPerWrite ? n : acceptPerWrite;
        bytes.insert(bytes.end(), s, s + take);
        return take;
    }
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
        const char byte = traits_type::to_char_type(c);
        return xsputn(&byte, 1) == 1 ? c : traits_type::eof();
    }
};

// What the real libjpeg makes of a JPEG: top row first, as the library delivers it.
struct Decoded {
    uint32_t width = 0, height = 0;
    int components = 0;
    bool progressive = false;
    std::vector<uint8_t> pixels;
    int at(uint32_t x, uint32_t y, int c = 0) const {
        return pixels[(size_t(y) * width + x) * size_t(components) + size_t(c)];
    }
};

Decoded DecodeWithLibjpeg(const std::vector<uint8_t>& jpeg) {
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, const_cast<unsigned char*>(jpeg.data()), static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&cinfo, TRUE);
    jpeg_start_decompress(&cinfo);
    Decoded d;
    d.width = cinfo.output_width;
    d.height = cinfo.output_height;
    d.components = cinfo.output_components;
    d.progressive = cinfo.progressive_mode != 0;
    d.pixels.resize(size_t(d.width) * d.height * size_t(d.components));
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = d.pixels.data() + size_t(cinfo.output_scanline) * d.width * size_t(d.components);
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return d;
}

// An 8-bit image with the given stored rows.
void MakeGray(cYimage& image, uint16_t width, uint16_t height, const std::vector<uint8_t>& rows) {
    ASSERT_TRUE(image.CreateFromSize(width, height, 8, 1, 0));
    for (uint16_t r = 0; r < height; ++r) std::memcpy(image.GetBits(r, -1), rows.data() + r * width, width);
}

std::string ScratchPath(const char* suffix) {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return ::testing::TempDir() + "imaging_jpg_" + info->test_suite_name() + "_" + info->name() + suffix;
}

}  // namespace

TEST(JpegOptions, ParseOptions) {
    struct Case {
        const char* text;
        std::map<std::string, std::string> expected;
    };
    const Case cases[] = {
        {"", {}},
        {"rate=80 progressive=true", {{"rate", "80"}, {"progressive", "true"}}},
        {"RATE=80", {{"rate", "80"}}},
        {"  Rate=1 rate=2", {{"rate", "2"}}},
        {"comment=\"a b\" rate=90", {{"comment", "a b"}, {"rate", "90"}}},
        {"comment=\"open", {{"comment", "open"}}},
        {"novalue", {}},
        {"a= b=", {{"a", ""}, {"b", ""}}},
    };
    for (const Case& c : cases) {
        std::map<std::string, std::string> map;
        EXPECT_EQ(ParseOptions(c.text, ' ', map), c.expected.size()) << c.text;
        EXPECT_EQ(map, c.expected) << c.text;
    }
    std::map<std::string, std::string> kept{{"x", "1"}};
    EXPECT_EQ(ParseOptions(nullptr, ' ', kept), 1u);
    EXPECT_EQ(ParseOptions("k=v;m=w", ';', kept), 3u);
    EXPECT_EQ(kept["m"], "w");
}

// The options' quality and scan mode, seen in the bytes they produce.
TEST(JpegOptions, QualityAndProgressiveReachTheEncoder) {
    struct Case {
        const char* options;
        int32_t quality;
        bool progressive;
    };
    const Case cases[] = {
        {nullptr, 60, false},          {"", 60, false},
        {"rate=80 progressive=true", 80, true}, {"RATE=80", 80, false},
        {"progressive=TRUE", 60, false}, {"rate=0", 60, false},
        {"rate=101", 60, false},        {"rate=abc", 60, false},
        {"rate=75x", 75, false},        {"comment=\"a b\" rate=90", 90, false},
    };
    cYimage_jpg image;
    std::vector<uint8_t> rows(16 * 16);
    for (size_t i = 0; i < rows.size(); ++i) rows[i] = uint8_t(i * 7);
    MakeGray(image, 16, 16, rows);
    for (const Case& c : cases) {
        MemoryOut saved;
        ASSERT_TRUE(image.Save(saved, c.options)) << c.options;
        MemoryOut direct;
        BitmapInfoHeader h = {};
        h.biWidth = 16;
        h.biHeight = 16;
        h.biBitCount = 8;
        ASSERT_TRUE(image.EncodeDib(direct, &h, image.GetBits(0, -1), c.quality, c.progressive));
        const auto& a = saved.bytes;
        const auto& b = direct.bytes;
        EXPECT_EQ(a, b) << (c.options != nullptr ? c.options : "(null)");
        EXPECT_EQ(DecodeWithLibjpeg(a).progressive, c.progressive);
    }
}

TEST(JpegEncode, GrayRowsComeOutBottomUp) {
    cYimage_jpg image;
    // Stored rows: 40 40 40 / 200 200 200 (the second stored row is the top).
    MakeGray(image, 3, 2, {40, 40, 40, 200, 200, 200});
    MemoryOut file;
    ASSERT_TRUE(image.Save(file, ""));
    const Decoded d = DecodeWithLibjpeg(file.bytes);
    EXPECT_EQ(d.width, 3u);
    EXPECT_EQ(d.height, 2u);
    EXPECT_EQ(d.components, 1);
    for (uint32_t x = 0; x < 3; ++x) {
        EXPECT_NEAR(d.at(x, 0), 200, 12);
        EXPECT_NEAR(d.at(x, 1), 40, 12);
    }
}

TEST(JpegEncode, ColourPixelsAreBlueGreenRedAndLeftUnchanged) {
    for (uint16_t bits : {24, 32}) {
        cYimage_jpg image;
        ASSERT_TRUE(image.CreateFromSize(8, 8, bits, 1, 0));
        const uint32_t pixel = bits / 8u;
        for (uint16_t r = 0; r < 8; ++r) {
            uint8_t* row = image.GetBits(r, -1);
            for (uint32_t x = 0; x < 8; ++x) {
                row[x * pixel] = 0;  // blue
                row[x * pixel + 1] = 0;  // green
                row[x * pixel + 2] = 255;  // red
                if (pixel == 4) row[x * pixel + 3] = 77;
            }
        }
        std::vector<uint8_t> before(image.GetBits(0, -1), image.GetBits(0, -1) + 8 * image.RowWidth());
        MemoryOut file;
        ASSERT_TRUE(image.Save(file, "rate=90"));
        const std::vector<uint8_t> after(image.GetBits(0, -1), image.GetBits(0, -1) + 8 * image.RowWidth());
        EXPECT_EQ(before, after) << bits;
        const Decoded d = DecodeWithLibjpeg(file.bytes);
        ASSERT_EQ(d.components, 3);
        EXPECT_NEAR(d.at(3, 3, 0), 255, 6) << bits;
        EXPECT_NEAR(d.at(3, 3, 1), 0, 6) << bits;
        EXPECT_NEAR(d.at(3, 3, 2), 0, 6) << bits;
    }
}

TEST(JpegEncode, SixteenBitSamplesGoThroughTheToneCurve) {
    cYimage_jpg image;
    ASSERT_TRUE(image.CreateFromSize(24, 8, 16, 1, 0));
    // Columns 0-7 hold 0, 8-15 hold 257, 16-23 hold 65535: 0, 1 and 255 once mapped.
    for (uint16_t r = 0; r < 8; ++r) {
        uint16_t row[24];
        for (int x = 0; x < 24; ++x) row[x] = x < 8 ? 0 : x < 16 ? 257 : 65535;
        std::memcpy(image.GetBits(r, -1), row, sizeof row);
    }
    MemoryOut file;
    ASSERT_TRUE(image.Save(file, "rate=100"));
    const Decoded d = DecodeWithLibjpeg(file.bytes);
    ASSERT_EQ(d.components, 1);
    EXPECT_NEAR(d.at(3, 3), 0, 1);
    EXPECT_NEAR(d.at(11, 3), 1, 1);
    EXPECT_NEAR(d.at(20, 3), 255, 1);
}

TEST(JpegEncode, RefusedInputs) {
    cYimage_jpg empty;
    MemoryOut file;
    EXPECT_FALSE(empty.Save(file, ""));
    EXPECT_STREQ(empty.ErrorText(), "cYimage_jpg::Save invalid image data");

    cYimage_jpg image;
    MakeGray(image, 2, 2, {1, 2, 3, 4});
    BitmapInfoHeader h = {};
    h.biWidth = 2;
    h.biHeight = 2;
    const uint8_t bits[16] = {};
    for (uint16_t count : {0, 12, 16, 40}) {
        h.biBitCount = count;
        h.biSizeImage = 0;
        EXPECT_FALSE(image.EncodeDib(file, &h, bits, 60, false)) << count;
    }
    h.biBitCount = 24;
    h.biSizeImage = 8;  // rows of 4 bytes cannot hold 2 pixels of 3
    EXPECT_FALSE(image.EncodeDib(file, &h, bits, 60, false));
    EXPECT_TRUE(file.bytes.empty());
}

// A library error (here: the bridge's JERR_FILE_WRITE) fails the save and
// leaves the process running.
TEST(JpegEncode, ShortWritesFailTheSave) {
    cYimage_jpg image;
    std::vector<uint8_t> noise(256 * 256);
    uint32_t seed = 1;
    for (uint8_t& v : noise) {
        seed = seed * 1103515245u + 12345u;
        v = uint8_t(seed >> 16);
    }
    MakeGray(image, 256, 256, noise);
    for (std::streamsize accept : {0, 100}) {
        MemoryOut shortFile;
        shortFile.acceptPerWrite = accept;
        EXPECT_FALSE(image.Save(shortFile, "rate=95")) << accept;
        EXPECT_NE(std::string(image.ErrorText()).find("Output file write error"), std::string::npos)
            << image.ErrorText();
    }
    // The same image still encodes afterwards.
    MemoryOut file;
    EXPECT_TRUE(image.Save(file, "rate=95"));
}

// Bytes the stream took but cannot flush fail the save too.
TEST(JpegEncode, FullDeviceFailsTheSave) {
    cYimage_jpg image;
    MakeGray(image, 2, 2, {1, 2, 3, 4});
    std::filebuf file;
    ASSERT_NE(file.open("/dev/full", std::ios::out | std::ios::binary), nullptr);
    EXPECT_FALSE(image.Save(file, ""));
}

TEST(JpegEncode, FailedOpenCreatesNoFile) {
    const std::string path = ScratchPath("/missing_dir/print_01.jpg");
    cYimage_jpg image;
    MakeGray(image, 2, 2, {1, 2, 3, 4});
    std::filebuf file;
    EXPECT_EQ(file.open(path, std::ios::out | std::ios::binary), nullptr);
    EXPECT_FALSE(image.Save(file, ""));
    EXPECT_EQ(std::fopen(path.c_str(), "rb"), nullptr);
}

TEST(JpegEncode, DjpegReadsOurFile) {
    const std::string path = ScratchPath(".jpg");
    const std::string pgm = ScratchPath(".pgm");
    {
        cYimage_jpg image;
        MakeGray(image, 3, 2, {20, 120, 220, 60, 160, 250});
        ASSERT_TRUE(image.Flip(true, true));  // as the film-print capture does
        std::filebuf file;
        ASSERT_NE(file.open(path, std::ios::out | std::ios::binary), nullptr);
        ASSERT_TRUE(image.Save(file, ""));
    }
    const std::string command = "djpeg -pnm -outfile '" + pgm + "' '" + path + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    FILE* f = std::fopen(pgm.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    char magic[3] = {};
    unsigned width = 0, height = 0, maxval = 0;
    ASSERT_EQ(std::fscanf(f, "%2s %u %u %u", magic, &width, &height, &maxval), 4);
    std::fgetc(f);
    uint8_t px[6] = {};
    ASSERT_EQ(std::fread(px, 1, 6, f), 6u);
    std::fclose(f);
    EXPECT_STREQ(magic, "P5");
    EXPECT_EQ(width, 3u);
    EXPECT_EQ(height, 2u);
    // Turned by 180 degrees: the last stored row, mirrored, is the top row.
    // (Quality 60 keeps these levels within a few steps.)
    const int expected[6] = {250, 160, 60, 220, 120, 20};
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(px[i], expected[i], 10) << i;
    std::remove(path.c_str());
    std::remove(pgm.c_str());
}
