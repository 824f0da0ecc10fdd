// The account's text decoder that the host's window and the report share:
// whole texts from GBK and back, UTF-8 told from GBK once per input.
#include "text/text_codec.h"

#include <gtest/gtest.h>

#include <string>

TEST(TextCodec, GbkToUtf8AndBack) {
    const struct {
        const char* name;
        std::string gbk, utf8;
    } cases[] = {
        {"plain ASCII over a word", "Presentation Context ID: 1\r\n", "Presentation Context ID: 1\r\n"},
        {"a title", "\xD0\xAD\xC9\xCC\xB3\xC9\xB9\xA6", "协商成功"},
        {"GBK that is valid UTF-8 too", "\xD1\xA7\xCF\xB0", "学习"},
        {"ASCII around pairs, eight at a time", "abcdefgh\xCD\xBCijklmnop", "abcdefgh图ijklmnop"},
        {"a lead byte at the end", "ab\xD1", "ab?"},
        {"a byte that is not GBK", "a\x80z", "a?z"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text_codec::gbkToUtf8(c.gbk), c.utf8) << c.name;
        if (c.utf8.find('?') == std::string::npos) {
            EXPECT_EQ(text_codec::utf8ToGbk(c.utf8), c.gbk) << c.name;
        }
    }
    EXPECT_EQ(text_codec::utf8ToGbk("Ü中\xF0\x9F\x98\x80"), "?\xD6\xD0?") << "one ? for each character GBK has not";
}

TEST(TextCodec, OneDecisionPerInput) {
    const struct {
        const char* name;
        std::string bytes;
        bool utf8;
    } cases[] = {
        {"ASCII", "[2024-01-02 10:15:00] - Idx:3\n", true},
        {"UTF-8", "Name \"王^小明\"\n", true},
        {"GBK title", "x \xD0\xAD\xC9\xCC\xB3\xC9\xB9\xA6\r\n", false},
        {"a BOM, then invalid bytes", "\xEF\xBB\xBF\xD0\xAD\xC9", true},
        {"overlong form", "\xC0\xAF", false},
        {"surrogate", "\xED\xA0\x80", false},
        {"cut at the end", "abcdefgh\xE5\xB0", false},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(text_codec::decide(c.bytes) == text_codec::Encoding::Utf8, c.utf8) << c.name;
    EXPECT_EQ(text_codec::toUtf8("\xEF\xBB\xBF[x]"), "[x]");
    EXPECT_EQ(text_codec::toUtf8("\xD1\xA7\xCF\xB0", text_codec::Encoding::Gbk), "学习");
}
