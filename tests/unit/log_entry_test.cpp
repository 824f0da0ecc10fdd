// Log entries in the window and the association log file, and the file's name.
#include "account/log_entry.h"
#include "test_files.h"
#include "support/endpoint.h"
#include "support/run_names.h"

#include "platform/host_api.h"
#include "window_capture.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <unistd.h>

namespace {

// Runs each test in a scratch current directory, with a fixed clock.
class LogEntryTest : public testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/trawlex_entries_XXXXXX";
        dir_ = mkdtemp(tmpl);
        ASSERT_EQ(chdir(dir_.c_str()), 0);
        trawlex_host::set_clock(1605274733, 0);  // 2020-11-13 13:38:53 UTC
        forgetNamesInRun();
    }
    std::string dir_;
};

const uint32_t kA = 0x0A01A8C0;  // 192.168.1.10
const uint32_t kB = 0x1401A8C0;  // 192.168.1.20

}  // namespace

TEST_F(LogEntryTest, EntryInWindowAndFile) {
    WindowCapture window;
    std::string calling = "CT1", called = "PACS";
    std::atomic<FILE*> f{openAssociationLog(calling, called)};
    ASSERT_NE(f, nullptr);
    uint32_t startIndex = 17;
    const EntryWriter entries(f, startIndex);
    const Direction request{makeEndpointKey(kA, 4000), makeEndpointKey(kB, 104)};
    entries.header(request, "AA_RQ\r\n");
    entries.text("body\r\n");
    entries.end();
    startIndex = kNoPacketIndex;  // the writer reads the stream's index as it stands
    entries.header(request.reversed(), "AR_RP\r\n");
    entries.end();
    std::fclose(f);
    const std::string entry2 = "192.168.1.20:104 ---> 192.168.1.10:4000 AR_RP\r\n\r\n";
    EXPECT_EQ(window.text(),
              "[2020-11-13 13:38:53] - Idx:17\r\n192.168.1.10:4000 ---> 192.168.1.20:104 AA_RQ\r\nbody\r\n\r\n"
              "[2020-11-13 13:38:53] - \r\n" + entry2);
    EXPECT_EQ(readFile("20201113_133853_CT1_PACS.txt"),
              "[2020-11-13 13:38:53] - \r\n192.168.1.10:4000 ---> 192.168.1.20:104 AA_RQ\r\nbody\r\n\r\n"
              "[2020-11-13 13:38:53] - \r\n" + entry2);
}

TEST_F(LogEntryTest, WithTheLoggerOffTheFileStillGetsTheEntry) {
    theLogger().setOutput(cLogger::Off, nullptr);
    std::string calling = "A", called = "B";
    std::atomic<FILE*> f{openAssociationLog(calling, called)};
    ASSERT_NE(f, nullptr);
    const uint32_t startIndex = 5;
    const EntryWriter entries(f, startIndex);
    entries.header(Direction{makeEndpointKey(kA, 1), makeEndpointKey(kB, 2)}, "AB_RQ\r\n");
    entries.end();
    std::fclose(f);
    EXPECT_EQ(readFile("20201113_133853_A_B.txt"), "[2020-11-13 13:38:53] - \r\n192.168.1.10:1 ---> 192.168.1.20:2 AB_RQ\r\n\r\n");
}

TEST_F(LogEntryTest, FileNamesFromTitles) {
    struct Case {
        std::string calling, called;
        std::string name;
        std::string trimmedCalling;
    } cases[] = {
        {"CT1" + std::string(13, ' '), "PACS" + std::string(12, ' '), "20201113_133853_CT1_PACS.txt", "CT1"},
        {"..\\X", "a/b", "20201113_133853_.._X_a_b.txt", "..\\X"},
        {"  ", "Q:*?\"<>|", "20201113_133853__Q_______.txt", ""},
        {std::string("T\x01\x1f", 3), "/etc", "20201113_133853_T____etc.txt", std::string("T\x01\x1f", 3)},
    };
    for (Case& c : cases) {
        FILE* f = openAssociationLog(c.calling, c.called);
        ASSERT_NE(f, nullptr) << c.name;
        std::fclose(f);
        EXPECT_EQ(c.calling, c.trimmedCalling);
        EXPECT_EQ(access(c.name.c_str(), F_OK), 0) << c.name;
    }
}

TEST_F(LogEntryTest, ANameReusedInOneRunGetsASuffixAndAnOldFileIsReplaced) {
    {
        std::ofstream old("20201113_133853_MOD_ARCH.txt");
        old << "from an earlier run";
    }
    std::string a1 = "MOD", b1 = "ARCH", a2 = "MOD", b2 = "ARCH", a3 = "MOD", b3 = "ARCH";
    FILE* first = openAssociationLog(a1, b1);
    FILE* second = openAssociationLog(a2, b2);
    FILE* third = openAssociationLog(a3, b3);
    ASSERT_TRUE(first && second && third);
    std::fputs("one", first);
    std::fputs("two", second);
    std::fputs("three", third);
    std::fclose(first);
    std::fclose(second);
    std::fclose(third);
    EXPECT_EQ(readFile("20201113_133853_MOD_ARCH.txt"), "one");
    EXPECT_EQ(readFile("20201113_133853_MOD_ARCH_2.txt"), "two");
    EXPECT_EQ(readFile("20201113_133853_MOD_ARCH_3.txt"), "three");
}

TEST_F(LogEntryTest, UnwritableDirectoryGivesNoFile) {
    ASSERT_EQ(chdir("/proc"), 0);
    std::string a = "A", b = "B";
    EXPECT_EQ(openAssociationLog(a, b), nullptr);
}
