// The JPEG decoder's memory bound: inputs the jpeg fuzz target once ran out
// of memory on (fuzz/regressions/jpeg/, first byte the target's mode byte).
#include "imaging/image_jpg.h"
#include "support/file_io.h"
#include "tests/scratch.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

std::vector<char> regressionInput(const char* name) {
    std::ifstream in(std::string(TRAWLEX_SOURCE_DIR) + "/fuzz/regressions/jpeg/" + name, std::ios::binary);
    return std::vector<char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

// 241 bytes: JFIF, two quantisation tables, an arithmetic-coded SOF9 of
// 65290 x 60160 pixels in three components (2x2, 1x1, 1x1 sampling), a
// conditioning table and a first scan of one component. Reading it in more
// than one scan needs whole-image coefficient buffers of about 11 GB, which
// libjpeg would allocate and zero before reading anything; the decoder now
// refuses instead, for the header as for the pixels.
TEST(JpegDecodeLimits, MultiScanImageOfGigabytesIsRefused) {
    const std::vector<char> input = regressionInput("oom-progressive-coefficient-buffers");
    ASSERT_EQ(input.size(), 241u);
    const std::string path = scratchDirectory("jpg_limit") + "/limit.jpg";
    {
        std::ofstream out(path, std::ios::binary);
        out.write(input.data() + 1, static_cast<std::streamsize>(input.size() - 1));
    }
    for (int32_t withPixels : {0, 1}) {
        cYfile_io* io = new cYfile_io;
        RefPtr<cYfile> file(io);
        ASSERT_TRUE(io->Open(path.c_str(), "rb"));
        cYimage_jpg image;
        EXPECT_FALSE(image.Decode(file, withPixels)) << withPixels;
        EXPECT_STREQ(image.ErrorText(), "cYimage_jpg::Decode Backing store not supported");
        EXPECT_EQ(image.Buffer(), nullptr);
    }
    std::remove(path.c_str());
}
