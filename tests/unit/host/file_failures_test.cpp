// The host's count of the files the plug-in reports it could not write, from
// the window's text in whatever pieces the plug-in appends it.
#include "host/file_failures.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Case {
    const char* name;
    std::string text;
    unsigned long long count;
    std::string summary;
};

}  // namespace

TEST(FileFailures, CountsTheLinesInAnyPieces) {
    const std::string ok = "[2026-12-22 16:26:58] - Idx:4 A-ASSOCIATE-RQ\r\n";
    const Case cases[] = {
        {"none", ok + ok, 0, ""},
        {"one", ok + "[Error] Cannot write a.txt: Permission denied\r\n" + ok, 1,
         "1 file could not be written: a.txt: Permission denied"},
        {"first of three, the last without its line end",
         "[Error] Cannot write 1.2.3.dcm: No space left on device\r\n" + ok +
             "[Error] Cannot write print_01.jpg: No space left on device\r\n[Error] Cannot write b.txt: x",
         3, "3 files could not be written (first: 1.2.3.dcm: No space left on device)"},
        {"only at a line's start", ok + "note: [Error] Cannot write x\r\n [Error] Cannot write y\r\n", 0, ""},
        {"a prefix of the marker alone", "[Error] Cannot\r\n[Error] Cannot writ", 0, ""},
        // A GBK name ("影像.dcm") is shown in UTF-8.
        {"gbk name", "[Error] Cannot write \xD3\xB0\xCF\xF1.dcm: Permission denied\r\n", 1,
         "1 file could not be written: \xE5\xBD\xB1\xE5\x83\x8F.dcm: Permission denied"},
    };
    for (const Case& c : cases) {
        // Whole, then cut in two at every place, then byte by byte.
        for (size_t cut = 0; cut <= c.text.size(); ++cut) {
            replay::FileFailures f;
            f.scan(c.text.data(), cut);
            f.scan(c.text.data() + cut, c.text.size() - cut);
            ASSERT_EQ(f.count(), c.count) << c.name << ", cut at " << cut;
            ASSERT_EQ(f.summary(), c.summary) << c.name << ", cut at " << cut;
        }
        replay::FileFailures bytes;
        for (char b : c.text) bytes.scan(&b, 1);
        EXPECT_EQ(bytes.summary(), c.summary) << c.name << ", byte by byte";
    }
}
