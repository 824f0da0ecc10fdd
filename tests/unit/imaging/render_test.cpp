#include "imaging/convert.h"
#include "imaging/image.h"
#include "platform/host_api.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

BitmapInfoHeader Target(int32_t width, int32_t height, uint16_t bitCount) {
    BitmapInfoHeader h = {};
    h.biSize = 40;
    h.biWidth = width;
    h.biHeight = height;
    h.biPlanes = 1;
    h.biBitCount = bitCount;
    return h;
}

// An image of one frame whose rows hold the given bytes (row by row, in
// storage order, each row `rowBytes` long before padding).
void Fill(cYimage& image, const std::vector<uint8_t>& bytes, uint32_t rowBytes) {
    for (uint32_t r = 0; r < image.Height(); ++r) {
        std::memcpy(image.GetBits(r, -1), bytes.data() + r * rowBytes, rowBytes);
    }
}

void Fill16(cYimage& image, const std::vector<uint16_t>& samples) {
    for (uint32_t r = 0; r < image.Height(); ++r) {
        std::memcpy(image.GetBits(r, -1), samples.data() + r * image.Width(), image.Width() * 2u);
    }
}

}  // namespace

TEST(DibHeader, SixteenBitImagesProposeEightBitGrayRamps) {
    cYimage image;
    ASSERT_TRUE(image.CreateFromSize(3, 2, 12, 1, 0));
    BitmapInfoHeader h;
    PaletteEntry palette[256];
    image.GetDibHeader(&h, palette);
    EXPECT_EQ(h.biBitCount, 8);
    EXPECT_EQ(h.biClrUsed, 256u);
    EXPECT_EQ(h.biSizeImage, 8u);
    EXPECT_EQ(palette[200].blue, 200);
    EXPECT_EQ(palette[200].red, 200);
    EXPECT_EQ(palette[200].reserved, 0);

    cYimage paletted;
    BitmapInfoHeader ph = Target(2, 2, 8);
    ph.biClrUsed = 2;
    ASSERT_TRUE(paletted.Create(&ph, 1, 0));
    paletted.Palette()[1] = PaletteEntry{1, 2, 3, 0};
    PaletteEntry copied[256] = {};
    paletted.GetDibHeader(&h, copied);
    EXPECT_EQ(h.biClrUsed, 2u);
    EXPECT_EQ(copied[1].red, 3);
}

TEST(DibData, SizeQueryAndRefusals) {
    cYimage empty;
    BitmapInfoHeader h = Target(3, 2, 8);
    EXPECT_EQ(empty.GetDibData(&h, nullptr), 0u);
    EXPECT_STREQ(empty.ErrorText(), "cYimage::GetDibData invalid image data");

    cYimage image;
    ASSERT_TRUE(image.CreateFromSize(3, 2, 8, 1, 0));
    EXPECT_EQ(image.GetDibData(&h, nullptr), 8u);
    EXPECT_EQ(h.biSizeImage, 8u);

    struct Case {
        BitmapInfoHeader header;
        const char* error;
    };
    const Case cases[] = {
        {Target(3, 2, 16), "cYimage::GetDibData invalid biBitCount,only 8/24/32"},
        {Target(3, 0, 8), "cYimage::GetDibData width and height must be greater than zero"},
        {Target(3, -2, 8), "cYimage::GetDibData width and height must be greater than zero"},
        {Target(70000, 2, 8), "cYimage::GetDibData width and height must not exceed 65535"},
    };
    uint8_t bits[64];
    for (const Case& c : cases) {
        BitmapInfoHeader copy = c.header;
        EXPECT_EQ(image.GetDibData(&copy, bits), 0u) << c.error;
        EXPECT_STREQ(image.ErrorText(), c.error);
    }
    BitmapInfoHeader narrow = Target(3, 2, 24);
    narrow.biSizeImage = 12;  // 6-byte rows cannot hold 3 pixels of 3 bytes
    EXPECT_EQ(image.GetDibData(&narrow, bits), 0u);
}

TEST(DibData, SixteenBitSamplesThroughTheToneCurve) {
    cYimage image;
    ASSERT_TRUE(image.CreateFromSize(3, 2, 12, 1, 0));
    // Stored rows: 0 4095 4096 / 16 17 2048
    Fill16(image, {0, 4095, 4096, 16, 17, 2048});
    BitmapInfoHeader h = Target(3, 2, 8);
    uint8_t bits[8];
    std::memset(bits, 0xEE, sizeof bits);
    ASSERT_EQ(image.GetDibData(&h, bits), 8u);
    const uint8_t expected[8] = {0, 255, 255, 0xEE, 0, 1, 127, 0xEE};
    EXPECT_EQ(std::memcmp(bits, expected, 8), 0);

    BitmapInfoHeader h24 = Target(3, 2, 24);
    uint8_t rgb[24];
    ASSERT_EQ(image.GetDibData(&h24, rgb), 24u);
    for (int x = 0; x < 3; ++x) {
        for (int c = 0; c < 3; ++c) EXPECT_EQ(rgb[12 + 3 * x + c], expected[4 + x]);
    }
    BitmapInfoHeader h32 = Target(3, 2, 32);
    uint8_t rgba[24];
    ASSERT_EQ(image.GetDibData(&h32, rgba), 24u);
    EXPECT_EQ(rgba[12 + 8], 127);
    EXPECT_EQ(rgba[12 + 10], 127);
    EXPECT_EQ(rgba[12 + 11], 0);
}

TEST(DibData, SixteenBitFullRangeAndResizing) {
    cYimage image;
    ASSERT_TRUE(image.CreateFromSize(2, 1, 16, 1, 0));
    Fill16(image, {257, 65535});
    BitmapInfoHeader h = Target(4, 2, 8);
    uint8_t bits[8] = {};
    ASSERT_EQ(image.GetDibData(&h, bits), 8u);
    const uint8_t expected[8] = {1, 1, 255, 255, 1, 1, 255, 255};
    EXPECT_EQ(std::memcmp(bits, expected, 8), 0);
}

TEST(DibData, EightBitPaletteAndGrayExpansion) {
    cYimage image;
    BitmapInfoHeader ih = Target(2, 1, 8);
    ih.biClrUsed = 8;
    ASSERT_TRUE(image.Create(&ih, 1, 0));
    std::memset(image.Palette(), 0, 8 * sizeof(PaletteEntry));
    image.Palette()[7] = PaletteEntry{10, 20, 30, 0};
    Fill(image, {7, 200}, 2);  // 200 lies beyond the 8 entries
    BitmapInfoHeader h = Target(2, 1, 24);
    uint8_t bits[8];
    ASSERT_EQ(image.GetDibData(&h, bits), 8u);
    const uint8_t expected[6] = {10, 20, 30, 0, 0, 0};
    EXPECT_EQ(std::memcmp(bits, expected, 6), 0);

    cYimage gray;
    ASSERT_TRUE(gray.CreateFromSize(2, 1, 8, 1, 0));
    Fill(gray, {5, 6}, 2);
    BitmapInfoHeader h32 = Target(2, 1, 32);
    uint8_t px[8];
    ASSERT_EQ(gray.GetDibData(&h32, px), 8u);
    const uint8_t expected32[8] = {5, 5, 5, 0, 6, 6, 6, 0};
    EXPECT_EQ(std::memcmp(px, expected32, 8), 0);
}

TEST(DibData, ColourToGrayAndDepthChanges) {
    cYimage image;
    ASSERT_TRUE(image.CreateFromSize(3, 1, 24, 1, 0));
    Fill(image, {0, 0, 255, 255, 0, 0, 1, 2, 3}, 9);
    BitmapInfoHeader h8 = Target(3, 1, 8);
    uint8_t gray[4];
    ASSERT_EQ(image.GetDibData(&h8, gray), 4u);
    EXPECT_EQ(gray[0], 29);  // 0.114 * 255
    EXPECT_EQ(gray[1], 76);  // 0.299 * 255

    BitmapInfoHeader h32 = Target(3, 1, 32);
    uint8_t wide[12];
    ASSERT_EQ(image.GetDibData(&h32, wide), 12u);
    EXPECT_EQ(wide[8], 1);
    EXPECT_EQ(wide[9], 2);
    EXPECT_EQ(wide[10], 3);
    EXPECT_EQ(wide[11], 0);

    cYimage deep;
    ASSERT_TRUE(deep.CreateFromSize(1, 1, 32, 1, 0));
    Fill(deep, {1, 2, 3, 4}, 4);
    BitmapInfoHeader h24 = Target(1, 1, 24);
    uint8_t packed[4] = {9, 9, 9, 9};
    ASSERT_EQ(deep.GetDibData(&h24, packed), 4u);
    EXPECT_EQ(packed[0], 1);
    EXPECT_EQ(packed[1], 2);
    EXPECT_EQ(packed[2], 3);
    EXPECT_EQ(packed[3], 9);
    uint8_t one[4];
    BitmapInfoHeader d8 = Target(1, 1, 8);
    ASSERT_EQ(deep.GetDibData(&d8, one), 4u);
    EXPECT_EQ(one[0], static_cast<uint8_t>(0.587 * 2 + 0.299 * 1 + 0.114 * 3));
}

TEST(DibData, EightBitWithToneCurveIsMappedInPlace) {
    cYimage image;
    ASSERT_TRUE(image.CreateFromSize(2, 1, 8, 1, 0));
    Fill(image, {0, 255}, 2);
    ASSERT_NE(image.ToneCurve().BuildTable(255, 0), nullptr);
    BitmapInfoHeader h = Target(2, 1, 8);
    uint8_t bits[4];
    ASSERT_EQ(image.GetDibData(&h, bits), 4u);
    EXPECT_EQ(bits[0], 255);
    EXPECT_EQ(bits[1], 0);
}

TEST(DibData, FailedToneCurveFailsTheRendering) {
    const uint32_t before = trawlex_host::message_box_count();
    trawlex_host::set_debug_sink([](void*, const char*, size_t) {}, nullptr);
    cYimage image;
    ASSERT_TRUE(image.CreateFromSize(2, 1, 16, 1, 0));
    image.ToneCurve().m_curveType = 9;  // unknown curve: no table can be built
    BitmapInfoHeader h = Target(2, 1, 8);
    uint8_t bits[4];
    EXPECT_EQ(image.GetDibData(&h, bits), 0u);
    EXPECT_EQ(trawlex_host::message_box_count() - before, 1u);
    trawlex_host::set_debug_sink(nullptr, nullptr);
}

// Source: first stored row 0 100, second 200 255.
class ResampleTwoByTwo : public ::testing::Test {
protected:
    uint32_t Run(uint32_t method, const ImageRect* rect = nullptr) {
        BitmapInfoHeader from = Target(2, 2, 8);
        BitmapInfoHeader to = Target(4, 4, 8);
        return Resample(&from, source, rect, &to, out, method);
    }
    const uint8_t source[8] = {0, 100, 0, 0, 200, 255, 0, 0};
    uint8_t out[16] = {};
};

TEST_F(ResampleTwoByTwo, NearestRepeatsEachPixelInABlock) {
    ASSERT_EQ(Run(cYimage::kNearest), 16u);
    const uint8_t expected[16] = {0, 0, 100, 100, 0, 0, 100, 100, 200, 200, 255, 255, 200, 200, 255, 255};
    EXPECT_EQ(std::memcmp(out, expected, 16), 0);
}

TEST_F(ResampleTwoByTwo, BilinearFollowsTheEdgeClasses) {
    ASSERT_EQ(Run(cYimage::kBilinear), 16u);
    const uint8_t expected[16] = {
        0,   50,  100, 100,  // first row
        100, 138, 177, 177,  // halfway: top 50 / bottom 227.5 at x = 1
        200, 227, 255, 255,  // last source row: across only
        200, 227, 255, 255,
    };
    EXPECT_EQ(std::memcmp(out, expected, 16), 0);
}

TEST_F(ResampleTwoByTwo, BoxAveragesTheNeighboursInReach) {
    ASSERT_EQ(Run(cYimage::kBox), 16u);
    EXPECT_EQ(out[0], (0 + 100 + 255 + 200) >> 2);
    EXPECT_EQ(out[2], (100 + 255) >> 1);
    EXPECT_EQ(out[8], (200 + 255) >> 1);
    EXPECT_EQ(out[15], 255);
}

TEST_F(ResampleTwoByTwo, RectanglesAreSwappedOrRefused) {
    const ImageRect empty = {1, 0, 1, 2};
    EXPECT_EQ(Run(cYimage::kNearest, &empty), 0u);
    const ImageRect outside = {0, 0, 3, 2};
    EXPECT_EQ(Run(cYimage::kNearest, &outside), 0u);
    const ImageRect reversed = {2, 2, 1, 1};  // the bottom-right pixel
    ASSERT_EQ(Run(cYimage::kBilinear, &reversed), 16u);
    for (uint8_t v : out) EXPECT_EQ(v, 255);
}

TEST(Resample, SixteenBitSamplesAreFilteredWhole) {
    const uint16_t src[2] = {1000, 3000};
    uint16_t dst[4] = {};
    BitmapInfoHeader from = Target(2, 1, 16);
    BitmapInfoHeader to = Target(4, 1, 16);
    ASSERT_EQ(Resample(&from, reinterpret_cast<const uint8_t*>(src), nullptr, &to,
                       reinterpret_cast<uint8_t*>(dst), cYimage::kBilinear),
              8u);
    EXPECT_EQ(dst[0], 1000);
    EXPECT_EQ(dst[1], 2000);
    EXPECT_EQ(dst[2], 3000);
    BitmapInfoHeader odd = Target(2, 1, 12);
    EXPECT_EQ(Resample(&odd, reinterpret_cast<const uint8_t*>(src), nullptr, &to,
                       reinterpret_cast<uint8_t*>(dst), cYimage::kNearest),
              0u);
}

TEST(CopyInto, NeedsEqualStorageAndPixels) {
    cYimage a, b, none;
    ASSERT_TRUE(a.CreateFromSize(2, 2, 8, 1, 0));
    ASSERT_TRUE(b.CreateFromSize(2, 2, 16, 1, 0));
    EXPECT_FALSE(a.CopyInto(&b, nullptr));
    BitmapInfoHeader h = Target(2, 2, 8);
    ASSERT_TRUE(none.Create(&h, 0, 0));
    EXPECT_FALSE(a.CopyInto(&none, nullptr));
    EXPECT_STREQ(a.ErrorText(), "cYimage: invalid image data");
}

TEST(ColorToGray, SixteenBitOutputScalesToTheTargetRange) {
    cYimage colour, gray, small;
    ASSERT_TRUE(colour.CreateFromSize(1, 1, 24, 1, 0));
    Fill(colour, {255, 255, 255}, 3);
    ASSERT_TRUE(gray.CreateFromSize(1, 1, 12, 1, 0));
    ASSERT_TRUE(colour.ColorToGray(&gray));
    uint16_t v;
    std::memcpy(&v, gray.GetBits(0, -1), 2);
    EXPECT_EQ(v, 4095);  // white at 12 bits
    ASSERT_TRUE(small.CreateFromSize(2, 1, 8, 1, 0));
    EXPECT_FALSE(colour.ColorToGray(&small));  // sizes differ
    EXPECT_FALSE(gray.ColorToGray(&colour));  // the source must be colour
}

TEST(RowConverters, ExpansionInPlace) {
    // Two rows of 2 gray bytes at stride 4, expanded in place to stride 8.
    uint8_t bits[16] = {1, 2, 0, 0, 3, 4, 0, 0};
    EXPECT_EQ(Expand8To24(bits, 4, 2, 2, nullptr, 8, nullptr, 0), 16u);
    const uint8_t expected[14] = {1, 1, 1, 2, 2, 2, 0, 0, 3, 3, 3, 4, 4, 4};
    EXPECT_EQ(std::memcmp(bits, expected, 6), 0);
    EXPECT_EQ(std::memcmp(bits + 8, expected + 8, 6), 0);

    uint8_t in24[8] = {1, 2, 3, 4, 5, 6, 0, 0};
    uint8_t out32[8];
    EXPECT_EQ(Expand24To32(in24, 0, 2, 1, out32, 0), 8u);
    const uint8_t e32[8] = {1, 2, 3, 0, 4, 5, 6, 0};
    EXPECT_EQ(std::memcmp(out32, e32, 8), 0);
    EXPECT_EQ(Pack32To24(out32, 0, 2, 1, nullptr, 0), 8u);
    EXPECT_EQ(std::memcmp(out32, in24, 6), 0);
}
