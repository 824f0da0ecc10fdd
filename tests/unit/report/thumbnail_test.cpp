// Thumbnails of saved files through dcmtk (every transfer syntax the plug-in
// saves in) and libjpeg (film-print images), on the files under tests/data/dicom
// and on a deflated one made with dcmconv.
#include "report/thumbnail.h"
#include "tests/scratch.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

std::string fixture(const std::string& name) { return std::string(TRAWLEX_SOURCE_DIR) + "/tests/data/dicom/" + name; }

report::Thumbnail render(const std::string& path) {
    report::Thumbnail t;
    std::string error;
    EXPECT_TRUE(report::dicomThumbnail(path, t, error)) << path << ": " << error;
    return t;
}

}  // namespace

TEST(ReportThumbnail, EveryTransferSyntaxRendersAndLosslessOnesAlike) {
    const report::Thumbnail reference = render(fixture("explicit_le.dcm"));
    ASSERT_EQ(reference.mime, "image/png");
    EXPECT_EQ(reference.bytes.compare(0, 8, "\x89PNG\r\n\x1a\n"), 0);
    EXPECT_EQ(reference.width, 16);
    EXPECT_EQ(reference.height, 16);

    const std::string deflated = scratchDirectory("thumb") + "/deflated.dcm";
    ASSERT_EQ(std::system(("dcmconv +td " + fixture("explicit_le.dcm") + " " + deflated).c_str()), 0);
    for (const std::string& path : {fixture("implicit_le.dcm"), fixture("explicit_be.dcm"),
                                    fixture("explicit_le_undefined.dcm"), fixture("rle.dcm"),
                                    fixture("jpeg_lossless.dcm"), fixture("jpeg_lossless_sv1.dcm"),
                                    fixture("jpegls_lossless.dcm"), deflated})
        EXPECT_EQ(render(path).bytes, reference.bytes) << path;
    for (const char* lossy : {"jpeg_baseline.dcm", "jpeg_extended.dcm", "jpegls_near_lossless.dcm", "img2dcm_jpeg.dcm"}) {
        const report::Thumbnail t = render(fixture(lossy));
        EXPECT_EQ(t.width, 16) << lossy;
        EXPECT_FALSE(t.bytes.empty()) << lossy;
    }
}

TEST(ReportThumbnail, FilesThatDoNotDecodeSaySo) {
    const std::string dir = scratchDirectory("thumb");
    std::ifstream in(fixture("explicit_le.dcm"), std::ios::binary);
    std::stringstream whole;
    whole << in.rdbuf();
    std::ofstream(dir + "/cut.dcm", std::ios::binary) << whole.str().substr(0, whole.str().size() / 2);
    std::ofstream(dir + "/text.jpg", std::ios::binary) << "not a JPEG";
    report::Thumbnail t;
    std::string error;
    EXPECT_FALSE(report::dicomThumbnail(dir + "/cut.dcm", t, error));
    EXPECT_FALSE(error.empty());
    error.clear();
    EXPECT_FALSE(report::dicomThumbnail(dir + "/missing.dcm", t, error));
    EXPECT_FALSE(error.empty());
    error.clear();
    EXPECT_FALSE(report::jpegThumbnail(dir + "/text.jpg", t, error));
    EXPECT_FALSE(error.empty());
}

TEST(ReportThumbnail, FilmPrintJpegsAreScaledToTheThumbnail) {
    const std::string dir = scratchDirectory("thumb");
    // A 16x16 image as JPEG, and one four times the thumbnail's size, both made by dcmtk.
    ASSERT_EQ(std::system(("dcmj2pnm --write-jpeg " + fixture("explicit_le.dcm") + " " + dir + "/small.jpg").c_str()), 0);
    ASSERT_EQ(std::system(("dcmj2pnm --write-jpeg --scale-x-size 640 " + fixture("explicit_le.dcm") + " " + dir +
                           "/large.jpg").c_str()),
              0);
    report::Thumbnail small, large;
    std::string error;
    ASSERT_TRUE(report::jpegThumbnail(dir + "/small.jpg", small, error)) << error;
    EXPECT_EQ(small.mime, "image/jpeg");
    EXPECT_EQ(small.width, 16);
    ASSERT_TRUE(report::jpegThumbnail(dir + "/large.jpg", large, error)) << error;
    EXPECT_EQ(large.fullWidth, 640);
    EXPECT_EQ(large.width, report::kThumbnailSize);
}
