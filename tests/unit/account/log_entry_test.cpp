// Log entries in the window and the association log file, and the file's name.
#include "account/log_entry.h"
#include "test_files.h"
#include "support/endpoint.h"
#include "support/run_names.h"
#include "tests/scratch.h"

#include "platform/host_api.h"
#include "window_capture.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <unistd.h>
#include <vector>

namespace {

// Runs each test in a scratch current directory, with a fixed clock.
class LogEntryTest : public testing::Test {
protected:
    void SetUp() override {
        dir_ = scratchDirectory("entries");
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
    std::atomic<AssociationLog*> f{openAssociationLog(calling, called)};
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
    closeAssociationLog(f);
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
    std::atomic<AssociationLog*> f{openAssociationLog(calling, called)};
    ASSERT_NE(f, nullptr);
    const uint32_t startIndex = 5;
    const EntryWriter entries(f, startIndex);
    entries.header(Direction{makeEndpointKey(kA, 1), makeEndpointKey(kB, 2)}, "AB_RQ\r\n");
    entries.end();
    closeAssociationLog(f);
    EXPECT_EQ(readFile("20201113_133853_A_B.txt"), "[2020-11-13 13:38:53] - \r\n192.168.1.10:1 ---> 192.168.1.20:2 AB_RQ\r\n\r\n");
}

// The direction line's addresses and ports at their widest and narrowest.
TEST_F(LogEntryTest, DirectionLineAtTheEdgesOfAddressesAndPorts) {
    struct Case {
        uint32_t sender, receiver;
        uint16_t senderPort, receiverPort;
        const char* line;
    } cases[] = {
        {0x00000000, 0xFFFFFFFF, 0, 65535, "0.0.0.0:0 ---> 255.255.255.255:65535 T\r\n"},
        {0x0100000A, 0x6401A8C0, 104, 9, "10.0.0.1:104 ---> 192.168.1.100:9 T\r\n"},
    };
    for (const Case& c : cases) {
        WindowCapture window;
        std::atomic<AssociationLog*> noLog{nullptr};
        const uint32_t startIndex = 1;
        const EntryWriter entries(noLog, startIndex);
        entries.header(Direction{makeEndpointKey(c.sender, c.senderPort), makeEndpointKey(c.receiver, c.receiverPort)},
                       "T\r\n");
        entries.end();
        EXPECT_EQ(window.text(), std::string("[2020-11-13 13:38:53] - Idx:1\r\n") + c.line + "\r\n");
    }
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
        // GBK characters are kept whole; a lead byte without its trail byte, or a
        // byte that starts no character, cannot be part of a Windows name.
        {"\xB2\xE2\xCA\xD4", "CT\xB2", "20201113_133853_\xB2\xE2\xCA\xD4_CT_.txt", "\xB2\xE2\xCA\xD4"},
        {"\x80\xFF\x7F", "\xB2!", "20201113_133853______!.txt", "\x80\xFF\x7F"},
        {"\xB2\x5C", "B", "20201113_133853_\xB2\x5C_B.txt", "\xB2\x5C"},
    };
    for (Case& c : cases) {
        AssociationLog* f = openAssociationLog(c.calling, c.called);
        ASSERT_NE(f, nullptr) << c.name;
        closeAssociationLog(f);
        EXPECT_EQ(c.calling, c.trimmedCalling);
        EXPECT_EQ(access(c.name.c_str(), F_OK), 0) << c.name;
    }
}

// Names repeated in the run, names that differ only in case, an old file, a
// link to a file elsewhere and a dangling link: nothing already there is
// opened or truncated, each log gets the next free name.
TEST_F(LogEntryTest, ANameTakenInTheRunOrInTheDirectoryGetsTheNextSuffix) {
    {
        std::ofstream old("20201113_133853_MOD_ARCH.txt");
        old << "from an earlier run";
        std::ofstream target("target");
        target << "kept";
    }
    ASSERT_EQ(symlink("target", "20201113_133853_MOD_ARCH_2.txt"), 0);
    ASSERT_EQ(symlink("nowhere", "20201113_133853_MOD_ARCH_3.txt"), 0);
    std::string a1 = "MOD", b1 = "ARCH", a2 = "MOD", b2 = "ARCH", a3 = "mod", b3 = "arch";
    AssociationLog* first = openAssociationLog(a1, b1);
    AssociationLog* second = openAssociationLog(a2, b2);
    AssociationLog* third = openAssociationLog(a3, b3);
    ASSERT_TRUE(first && second && third);
    writeToLog(first, "one", 3);
    writeToLog(second, "two", 3);
    writeToLog(third, "three", 5);
    closeAssociationLog(first);
    closeAssociationLog(second);
    closeAssociationLog(third);
    EXPECT_EQ(readFile("20201113_133853_MOD_ARCH.txt"), "from an earlier run");
    EXPECT_EQ(readFile("target"), "kept");
    char target[16] = {0};
    EXPECT_EQ(readlink("20201113_133853_MOD_ARCH_3.txt", target, sizeof target - 1), 7);
    EXPECT_STREQ(target, "nowhere");
    EXPECT_EQ(access("nowhere", F_OK), -1);
    EXPECT_EQ(readFile("20201113_133853_MOD_ARCH_4.txt"), "one");
    EXPECT_EQ(readFile("20201113_133853_MOD_ARCH_5.txt"), "two");
    EXPECT_EQ(readFile("20201113_133853_mod_arch_6.txt"), "three");
}

// Many associations at once hold at most kMaxOpenLogs files open; each log
// still gets all of its text, in order, across being closed and reopened.
TEST_F(LogEntryTest, OpenLogFilesAreBounded) {
    std::vector<AssociationLog*> logs;
    for (size_t i = 0; i < 3 * kMaxOpenLogs; ++i) {
        std::string a = "A" + std::to_string(i), b = "B";
        logs.push_back(openAssociationLog(a, b));
        ASSERT_NE(logs.back(), nullptr);
    }
    const std::string block(5000, 'x');
    for (int round = 0; round < 3; ++round) {
        for (AssociationLog* log : logs) {
            writeToLog(log, block.data(), block.size());
            EXPECT_LE(openLogFiles(), kMaxOpenLogs);
        }
    }
    for (AssociationLog* log : logs) closeAssociationLog(log);
    EXPECT_EQ(openLogFiles(), 0u);
    for (size_t i = 0; i < logs.size(); ++i)
        EXPECT_EQ(readFile("20201113_133853_A" + std::to_string(i) + "_B.txt"), block + block + block) << i;
}

// A log whose file was replaced by a link since it was last written is not
// followed: the window names the file and the reason, the target is untouched.
TEST_F(LogEntryTest, ALogThatCannotBeWrittenIsReportedInTheWindow) {
    WindowCapture window;
    std::vector<AssociationLog*> logs;
    for (size_t i = 0; i <= kMaxOpenLogs; ++i) {
        std::string a = "L" + std::to_string(i), b = "B";
        logs.push_back(openAssociationLog(a, b));
        ASSERT_NE(logs.back(), nullptr);
    }
    const std::string block(5000, 'x');
    for (AssociationLog* log : logs) writeToLog(log, block.data(), block.size());  // the first is closed again
    {
        std::ofstream target("target");
        target << "kept";
    }
    ASSERT_EQ(unlink("20201113_133853_L0_B.txt"), 0);
    ASSERT_EQ(symlink("target", "20201113_133853_L0_B.txt"), 0);
    writeToLog(logs[0], block.data(), block.size());
    for (AssociationLog* log : logs) closeAssociationLog(log);
    EXPECT_EQ(readFile("target"), "kept");
    EXPECT_NE(window.text().find("[Error] Cannot write 20201113_133853_L0_B.txt: "), std::string::npos)
        << window.text();
}

TEST_F(LogEntryTest, UnwritableDirectoryGivesNoFile) {
    ASSERT_EQ(chdir("/proc"), 0);
    std::string a = "A", b = "B";
    EXPECT_EQ(openAssociationLog(a, b), nullptr);
}

// The eight-bytes-at-a-time pass over plain runs (its last word overlapping
// the one before) shows every byte as the byte-by-byte rule does: each byte
// value at each offset of texts shorter than a word, of a word, and of some
// words and a part.
TEST(AppendVisible, EveryByteAtEveryOffset) {
    const auto byByte = [](const std::string& text) {
        std::string out;
        for (const char ch : text) {
            const unsigned char c = static_cast<unsigned char>(ch);
            if (!isControlByte(c)) {
                out += ch;
                continue;
            }
            out += "\\x";
            out += "0123456789ABCDEF"[c >> 4];
            out += "0123456789ABCDEF"[c & 15];
        }
        return out;
    };
    for (const size_t length : {1, 7, 8, 9, 19, 24}) {
        for (int value = 0; value < 256; ++value) {
            for (size_t at = 0; at < length; ++at) {
                std::string text(length, 'A');
                text[at] = static_cast<char>(value);
                // A second byte to escape in the last word, behind the first.
                if (at + 3 < length) text[length - 1] = '\x01';
                std::string out = "x";
                appendVisible(out, text.data(), text.size());
                ASSERT_EQ(out, "x" + byByte(text)) << "byte " << value << " at " << at << " of " << length;
            }
        }
    }
}
