#include "imaging/image.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

BitmapInfoHeader Header(int32_t width, int32_t height, uint16_t bitCount, uint32_t sizeImage = 0) {
    BitmapInfoHeader h = {};
    h.biSize = 40;
    h.biWidth = width;
    h.biHeight = height;
    h.biPlanes = 1;
    h.biBitCount = bitCount;
    h.biSizeImage = sizeImage;
    return h;
}

}  // namespace

TEST(ImageCreate, TwelveBitSamplesAreStoredInSixteen) {
    cYimage image;
    BitmapInfoHeader h = Header(3, 2, 12);
    ASSERT_TRUE(image.Create(&h, 1, 0));
    EXPECT_EQ(image.BitCount(), 16);
    EXPECT_EQ(image.DeclaredBitCount(), 12);
    EXPECT_EQ(h.biSizeImage, 16u);  // written back: rows of 6 bytes padded to 8
    EXPECT_EQ(image.RowWidth(), 8u);
    EXPECT_EQ(image.Capacity(), 16u);
    EXPECT_TRUE(image.OwnsBuffer());
    EXPECT_EQ(image.FrameCount(), 1);
    EXPECT_EQ(image.BufferedFrames(), 1);
    EXPECT_EQ(image.GetBits(1, -1), image.Buffer() + 8);
    EXPECT_STREQ(image.ErrorText(), "");
}

TEST(ImageCreate, Refusals) {
    struct Case {
        BitmapInfoHeader header;
        const char* error;
    };
    const Case cases[] = {
        {Header(0, 2, 8), "cYimage::Create : width and height must be greater than zero"},
        {Header(3, 0, 8), "cYimage::Create : width and height must be greater than zero"},
        {Header(3, -2, 8), "cYimage::Create : width and height must be greater than zero"},
        {Header(-3, 2, 8), "cYimage::Create : width and height must be greater than zero"},
        {Header(65536, 2, 8), "cYimage::Create : width and height must not exceed 65535"},
        {Header(2, 70000, 8), "cYimage::Create : width and height must not exceed 65535"},
        {Header(3, 2, 20), "cYimage::Create : Invalid biBitCount"},
        {Header(3, 2, 17), "cYimage::Create : Invalid biBitCount"},
        {Header(32768, 32768, 24), "CYIMAGE_MAX_MEMORY exceeded"},
        {Header(31, 41, 16, 41 * 31), "cYimage::Create : biSizeImage too small for the rows"},
    };
    for (const Case& c : cases) {
        cYimage image;
        BitmapInfoHeader h = c.header;
        EXPECT_FALSE(image.Create(&h, 1, 0)) << c.error;
        EXPECT_STREQ(image.ErrorText(), c.error);
        EXPECT_EQ(image.Buffer(), nullptr);
    }
    cYimage image;
    BitmapInfoHeader h = Header(4, 4, 8);
    h.biClrUsed = 257;
    EXPECT_FALSE(image.Create(&h, 1, 0));
}

TEST(ImageCreate, BitCountZeroStoresSixteenBits) {
    cYimage image;
    BitmapInfoHeader h = Header(2, 2, 0);
    ASSERT_TRUE(image.Create(&h, 1, 0));
    EXPECT_EQ(image.BitCount(), 16);
    EXPECT_EQ(image.DeclaredBitCount(), 0);
}

TEST(ImageCreate, ZeroFramesKeepsTheBuffer) {
    cYimage image;
    BitmapInfoHeader h = Header(4, 4, 8);
    ASSERT_TRUE(image.Create(&h, 1, 0));
    uint8_t* buffer = image.Buffer();

    BitmapInfoHeader other = Header(5, 10, 8, 60);
    ASSERT_TRUE(image.Create(&other, 0, 0));
    EXPECT_EQ(image.Buffer(), buffer);
    EXPECT_EQ(image.RowWidth(), 6u);  // chosen by biSizeImage / height
    EXPECT_EQ(image.FrameCount(), 0);

    // A real Create reuses a buffer that fits.
    BitmapInfoHeader small = Header(2, 2, 8);
    ASSERT_TRUE(image.Create(&small, 1, 0));
    EXPECT_EQ(image.Buffer(), buffer);
}

TEST(ImageAttach, RowsOfBorrowedBytes) {
    uint8_t bytes[60] = {};
    cYimage image;
    BitmapInfoHeader h = Header(3, 10, 8, 60);
    ASSERT_TRUE(image.Create(&h, 0, 0));
    image.Attach(bytes, 60, 1, nullptr);
    EXPECT_EQ(image.PaletteCount(), 0u);
    EXPECT_FALSE(image.OwnsBuffer());
    EXPECT_EQ(image.GetBits(3, -1), bytes + 18);
    EXPECT_EQ(image.GetBits(3, -2), bytes + 18);
    EXPECT_EQ(image.GetBits(0, 5), bytes);  // beyond the frame count: the current frame
    EXPECT_EQ(image.GetBits(0, -9), nullptr);  // reloading needs LoadFrames
}

TEST(ImageAttach, FramesBeyondTheBytesAreNotAddressed) {
    uint8_t bytes[100] = {};
    cYimage image;
    BitmapInfoHeader h = Header(3, 10, 8, 60);
    ASSERT_TRUE(image.Create(&h, 0, 0));
    image.Attach(bytes, 100, 2, nullptr);  // room for one frame of 60 bytes
    EXPECT_EQ(image.BufferedFrames(), 1);
    EXPECT_EQ(image.GetBits(0, 0), bytes);
    EXPECT_EQ(image.GetBits(0, 1), nullptr);
}

TEST(ImageBits, PaletteComesBeforeThePixels) {
    cYimage image;
    BitmapInfoHeader h = Header(4, 2, 8);
    h.biClrUsed = 2;
    ASSERT_TRUE(image.Create(&h, 1, 0));
    EXPECT_EQ(image.Capacity(), 8u + 8u);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(image.Palette()), image.Buffer());
    EXPECT_EQ(image.GetBitsStart(), image.Buffer() + 8);
}

TEST(ImageFlip, HorizontalMovesWholePixels) {
    cYimage image;
    ASSERT_TRUE(image.CreateFromSize(3, 1, 16, 1, 0));
    const uint16_t row[3] = {0x0102, 0x0304, 0x0506};
    std::memcpy(image.GetBits(0, -1), row, 6);
    ASSERT_TRUE(image.Flip(true, true));
    uint16_t out[3];
    std::memcpy(out, image.GetBits(0, -1), 6);
    EXPECT_EQ(out[0], 0x0506);
    EXPECT_EQ(out[1], 0x0304);
    EXPECT_EQ(out[2], 0x0102);
}

TEST(ImageFlip, VerticalSwapsOuterRowsOfEveryBufferedFrame) {
    cYimage image;
    ASSERT_TRUE(image.CreateFromSize(4, 3, 8, 2, 0));
    uint8_t* bits = image.GetBitsStart();
    for (int i = 0; i < 24; ++i) bits[i] = uint8_t(i / 4);  // row numbers, frames one after another
    ASSERT_TRUE(image.Flip(false, true));
    const uint8_t expected[6] = {2, 1, 0, 5, 4, 3};
    for (int r = 0; r < 6; ++r) EXPECT_EQ(bits[r * 4], expected[r]) << r;
    ASSERT_TRUE(image.Flip(false, false));  // current frame only
    EXPECT_EQ(bits[0], 0);
    EXPECT_EQ(bits[12], 5);
}

TEST(ImageFlip, FailsWithoutPixels) {
    cYimage image;
    EXPECT_FALSE(image.Flip(true, true));
    EXPECT_STREQ(image.ErrorText(), "cYimage: invalid image data");
}

TEST(ImageCopy, SharesPixelsWithoutOwningThem) {
    cYimage* original = new cYimage;
    ASSERT_TRUE(original->CreateFromSize(2, 2, 8, 1, 0));
    uint8_t* bits = original->GetBits(0, -1);
    bits[0] = 42;
    original->SetResampleMethod(cYimage::kBox);
    {
        cYimage copy;
        copy.CopyFrom(original);
        EXPECT_EQ(copy.Buffer(), original->Buffer());
        EXPECT_FALSE(copy.OwnsBuffer());
        EXPECT_EQ(copy.RowWidth(), 4u);
    }
    EXPECT_EQ(bits[0], 42);  // the copy's end freed nothing
    cYimage empty;
    empty.CopyFrom(nullptr);
    EXPECT_EQ(empty.Width(), 0);
    EXPECT_EQ(empty.Buffer(), nullptr);
    delete original;
}
