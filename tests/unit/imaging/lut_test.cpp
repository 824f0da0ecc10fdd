#include "imaging/lut.h"
#include "platform/host_api.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>

namespace {

// Collects what the message boxes send to the debugger sink.
struct BoxWatch {
    BoxWatch() : before(trawlex_host::message_box_count()) { trawlex_host::set_debug_sink(Sink, this); }
    ~BoxWatch() { trawlex_host::set_debug_sink(nullptr, nullptr); }
    uint32_t Shown() const { return trawlex_host::message_box_count() - before; }
    static void Sink(void* context, const char* bytes, size_t length) {
        static_cast<BoxWatch*>(context)->text.append(bytes, length);
    }
    uint32_t before;
    std::string text;
};

LUT WithCurve(uint32_t type, int32_t outMin, int32_t outMax) {
    LUT lut;
    lut.ResetCurve(outMin, outMax);
    lut.m_curveType = type;
    return lut;
}

}  // namespace

struct EntryCase {
    const char* what;
    uint32_t curve;
    int32_t start, end, outMin, outMax;
    uint32_t index;
    int32_t entry;
};

void PrintTo(const EntryCase& c, std::ostream* os) { *os << c.what; }

class LutEntries : public ::testing::TestWithParam<EntryCase> {};

TEST_P(LutEntries, TableEntry) {
    const EntryCase& c = GetParam();
    LUT lut = WithCurve(c.curve, c.outMin, c.outMax);
    const int32_t* table = lut.BuildTable(c.start, c.end);
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table[c.index], c.entry);
}

INSTANTIATE_TEST_SUITE_P(
    Curves, LutEntries,
    ::testing::Values(
        EntryCase{"line 16 bit, 0", 0, 0, 65535, 0, 255, 0, 0},
        EntryCase{"line 16 bit, 257", 0, 0, 65535, 0, 255, 257, 1},
        EntryCase{"line 16 bit, 256", 0, 0, 65535, 0, 255, 256, 0},
        EntryCase{"line 16 bit, top", 0, 0, 65535, 0, 255, 65535, 255},
        EntryCase{"line 12 bit, top", 0, 0, 4095, 0, 255, 4095, 255},
        EntryCase{"line 12 bit, 16", 0, 0, 4095, 0, 255, 16, 0},
        EntryCase{"line 12 bit, 17", 0, 0, 4095, 0, 255, 17, 1},
        EntryCase{"line inverted, first", 0, 4095, 0, 0, 255, 0, 255},
        EntryCase{"line inverted, last", 0, 4095, 0, 0, 255, 4095, 0},
        EntryCase{"power 1 is the line", 1, 0, 100, 0, 255, 50, 127},
        EntryCase{"logistic, low", 2, 0, 2, 0, 255, 0, 68},
        EntryCase{"logistic, middle", 2, 0, 2, 0, 255, 1, 127},
        EntryCase{"logistic, high", 2, 0, 2, 0, 255, 2, 186},
        EntryCase{"cubic 3 clamps -1 to 0", 3, 0, 100, 0, 255, 0, 0},
        EntryCase{"cubic 3 top truncates 252.55", 3, 0, 100, 0, 255, 100, 252},
        EntryCase{"cubic 4 start 0.0087*255", 4, 0, 100, 0, 255, 0, 2},
        EntryCase{"cubic 5 top (0.9959*255)", 5, 0, 100, 0, 255, 100, 253},
        EntryCase{"bezier first is output min", 6, 0, 1000, 10, 200, 0, 10},
        EntryCase{"bezier last is output max", 6, 0, 1000, 10, 200, 1000, 200},
        EntryCase{"bezier middle", 6, 0, 1000, 0, 255, 500, 128}),
    [](const ::testing::TestParamInfo<EntryCase>& info) {
        std::string name;
        for (const char* p = info.param.what; *p; ++p) {
            name += (std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_');
        }
        return name;
    });

TEST(Lut, BezierIsAnSShapeSymmetricAboutTheMiddle) {
    LUT lut = WithCurve(LUT::kBezier, 0, 255);
    const int32_t* t = lut.BuildTable(0, 1000);
    ASSERT_NE(t, nullptr);
    for (int i = 1; i <= 1000; ++i) EXPECT_GE(t[i], t[i - 1]) << i;
    // Flat ends, steep middle.
    EXPECT_LT(t[100], 255 * 100 / 1000);
    EXPECT_GT(t[900], 255 * 900 / 1000);
    for (int i = 0; i <= 1000; i += 50) EXPECT_NEAR(t[i] + t[1000 - i], 255, 1) << i;
}

TEST(Lut, BezierSampleCountsBelowTwoUseTheDefault) {
    LUT reference = WithCurve(LUT::kBezier, 0, 255);
    const int32_t* expected = reference.BuildTable(0, 300);
    ASSERT_NE(expected, nullptr);
    for (uint32_t samples : {0u, 1u}) {
        LUT lut = WithCurve(LUT::kBezier, 0, 255);
        lut.m_bezierSamples = samples;
        const int32_t* t = lut.BuildTable(0, 300);
        ASSERT_NE(t, nullptr) << samples;
        EXPECT_EQ(std::memcmp(t, expected, 301 * sizeof(int32_t)), 0) << samples;
    }
}

TEST(Lut, RangeOfOneValueAndUnknownCurveBuildNothing) {
    LUT lut;
    EXPECT_EQ(lut.BuildTable(5, 5), nullptr);
    EXPECT_EQ(lut.Table(), nullptr);
    ASSERT_NE(lut.BuildTable(0, 10), nullptr);
    lut.m_curveType = 7;
    EXPECT_EQ(lut.BuildTable(0, 20), nullptr);
    // The earlier table and its range stay usable.
    EXPECT_EQ(lut.m_end, 10);
    ASSERT_NE(lut.Table(), nullptr);
    EXPECT_EQ(lut.Table()[10], 255);
}

TEST(Lut, AssignmentCopiesTheTable) {
    LUT a;
    a.BuildTable(0, 4095);
    LUT b;
    b = a;
    ASSERT_NE(b.Table(), nullptr);
    EXPECT_NE(b.Table(), a.Table());
    EXPECT_EQ(std::memcmp(b.Table(), a.Table(), 4096 * sizeof(int32_t)), 0);
    a.ResetCurve(0, 255);
    EXPECT_EQ(a.Table(), nullptr);
    EXPECT_EQ(b.Table()[4095], 255);
}

TEST(LutConvert, InvertedRangeMapsOutsideValuesToTheEnds) {
    LUT lut;
    ASSERT_NE(lut.BuildTable(4095, 0), nullptr);
    const uint16_t src[4] = {0, 4095, uint16_t(5000), 2048};
    uint8_t dst[4] = {};
    EXPECT_EQ(lut.Convert(src, sizeof src, dst, sizeof dst, 4, 1, false), 4u);
    EXPECT_EQ(dst[0], 255);
    EXPECT_EQ(dst[1], 0);
    EXPECT_EQ(dst[2], 0);  // above the range: the output minimum when inverted
    EXPECT_EQ(dst[3], 255 - (2048 * 255) / 4095);

    const int16_t below[1] = {-5};
    EXPECT_EQ(lut.Convert(below, 2, dst, 1, 1, 1, false), 1u);
    EXPECT_EQ(dst[0], 255);
}

TEST(LutConvert, SignedRangeAndOnlyInRange) {
    LUT lut;
    ASSERT_NE(lut.BuildTable(-32767, 32767), nullptr);
    const int16_t src[3] = {-32768, -32767, 32767};
    uint8_t dst[3] = {9, 9, 9};
    EXPECT_EQ(lut.Convert(src, 6, dst, 3, 3, 1, true), 3u);
    EXPECT_EQ(dst[0], 9);  // outside and only-in-range: untouched
    EXPECT_EQ(dst[1], 0);
    EXPECT_EQ(dst[2], 255);
    EXPECT_EQ(lut.Convert(src, 6, dst, 3, 3, 1, false), 3u);
    EXPECT_EQ(dst[0], 0);
}

TEST(LutConvert, RowsFollowTheirStridesAndEightBitWorksInPlace) {
    LUT lut;
    ASSERT_NE(lut.BuildTable(255, 0), nullptr);  // inverts bytes
    // Two rows of two samples at a stride of 4; the padding stays.
    uint8_t rows[8] = {0, 1, 0xEE, 0xEE, 254, 255, 0xEE, 0xEE};
    EXPECT_EQ(lut.Convert(rows, 4, rows, 4, 2, 2, false), 8u);
    const uint8_t expected[8] = {255, 254, 0xEE, 0xEE, 1, 0, 0xEE, 0xEE};
    EXPECT_EQ(std::memcmp(rows, expected, 8), 0);
}

TEST(LutConvert, ThirtyTwoBitOutput) {
    LUT lut;
    ASSERT_NE(lut.BuildTable(10, 20), nullptr);
    const uint16_t src[3] = {5, 20, 30};
    uint32_t dst[3] = {};
    EXPECT_EQ(lut.Convert(src, 6, dst, 12, 3, 1), 12u);
    EXPECT_EQ(dst[0], 0u);  // below: gray of the output minimum
    EXPECT_EQ(dst[1], 255u);  // in range: the entry written whole
    EXPECT_EQ(dst[2], 0xFFFFFFu);  // above: gray 255 with a zero fourth byte
    const int16_t signedSrc[1] = {15};
    EXPECT_EQ(lut.Convert(signedSrc, 2, dst, 4, 1, 1), 4u);
    EXPECT_EQ(dst[0], 127u);
}

TEST(LutConvert, FailuresShowTheirMessageBoxAndWriteNothing) {
    BoxWatch watch;
    LUT lut;
    uint8_t dst[2] = {7, 7};
    const uint8_t src[2] = {1, 2};
    EXPECT_EQ(lut.Convert(src, 2, dst, 2, 2, 1, false), 0u);  // no table
    lut.BuildTable(0, 255);
    EXPECT_EQ(lut.Convert(src, 2, dst, 2, 0, 1, false), 0u);  // width 0
    EXPECT_EQ(lut.Convert(src, 0, dst, 2, 2, 1, false), 0u);  // stride 0
    lut.ResetCurve(0, 255);  // discards the table
    const uint16_t wide[1] = {1};
    uint32_t pixel = 7;
    EXPECT_EQ(lut.Convert(wide, 2, &pixel, 4, 1, 1), 0u);
    EXPECT_EQ(dst[0], 7);
    EXPECT_EQ(pixel, 7u);
    EXPECT_EQ(watch.Shown(), 4u);
    EXPECT_NE(watch.text.find("[Eror] LUT:Convert() failed, LUT is empty!"), std::string::npos);
    EXPECT_NE(watch.text.find("[Eror] LUT:Convert() failed, w,h,lEffWidth is Zero!"), std::string::npos);
}
