#include "account/logger.h"
#include "test_files.h"
#include "tests/scratch.h"

#include "platform/host_api.h"
#include "window_capture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

}  // namespace

TEST(LoggerConfiguration, WhereTheTextComesFrom) {
    struct Case {
        const char* commandLine;
        const char* environment;
        bool found;
        const char* text;
    } cases[] = {
        {"host.exe", nullptr, false, ""},
        {"host.exe -DEBUGLOG", "L=3", true, "T=view L=0"},        // the switch wins, no quotes: default text
        {"host.exe -DEBUGLOG 'L=2 t=file' x", nullptr, true, "L=2 t=file"},
        {"host.exe -DEBUGLOG ''", nullptr, true, "T=view L=0"},   // nothing enclosed
        {"host.exe -DEBUGLOG 'open", nullptr, true, "T=view L=0"},
        {"host.exe-DEBUGLOG 'L=1'", nullptr, false, ""},          // no leading space
        {"host.exe", "L=3", true, "L=3"},
        {"host.exe", "", false, ""},
    };
    for (const Case& c : cases) {
        bool found = true;
        const std::string text = cLogger::configurationText(c.commandLine, c.environment, found);
        EXPECT_EQ(found, c.found) << c.commandLine;
        EXPECT_EQ(text, c.text) << c.commandLine;
    }
    bool found = true;
    EXPECT_EQ(cLogger::configurationText("h", std::string(254, 'x').c_str(), found), std::string(254, 'x'));
    EXPECT_TRUE(found);
    EXPECT_EQ(cLogger::configurationText("h", std::string(255, 'x').c_str(), found), "");
    EXPECT_FALSE(found);
    const std::string longQuoted = "h -DEBUGLOG '" + std::string(300, 'y') + "'";
    EXPECT_EQ(cLogger::configurationText(longQuoted.c_str(), nullptr, found).size(), 255u);
}

TEST(LoggerConfiguration, KeysSelectModeThresholdAndFile) {
    const std::string dir = scratchDirectory("logger");
    trawlex_host::set_clock(1605274733, 0);  // 2020-11-13 13:38:53 UTC
    struct Case {
        std::string text;
        int32_t mode;
        int32_t threshold;
        std::string file;  // expected log file, empty for none
    } cases[] = {
        {"T=view L=0", cLogger::Debugger, 0, ""},
        {"L=3", cLogger::Debugger, 3, ""},
        {"l=7", cLogger::Debugger, 1, ""},
        {"m=other t=file path=" + dir, cLogger::Off, 1, ""},
        {"M=QuorVel t=VIEW", cLogger::Debugger, 1, ""},
        {"t=nonsense", cLogger::Off, 1, ""},
        {"t=file path=" + dir, cLogger::File, 1, dir + "/DLog_20201113133853_quorvel.txt"},
        {"file=x.txt path=" + dir + "/", cLogger::File, 1, dir + "/x.txt"},
        {"path=/nowhere file=" + dir + "/abs.txt", cLogger::File, 1, dir + "/abs.txt"},
        {"file=\"" + dir + "/with space.txt\" L=2", cLogger::File, 2, dir + "/with space.txt"},
        {"t=file t=view", cLogger::Debugger, 1, ""},  // a key given twice takes its last value
    };
    for (const Case& c : cases) {
        cLogger logger;  // no command-line switch and no DEBUGLOG in the test's environment
        logger.applyConfiguration(c.text);
        EXPECT_EQ(logger.mode(), c.mode) << c.text;
        EXPECT_EQ(logger.threshold(), c.threshold) << c.text;
        if (!c.file.empty()) {
            logger.write(4, 0, "hello\r\n");
            logger.setOutput(cLogger::Off, nullptr);  // closes and flushes
            EXPECT_EQ(readFile(c.file), "hello\r\n") << c.text;
        }
    }
}

TEST(Logger, ConfigurationIsReadFromTheCommandLineAtConstruction) {
    trawlex_host::set_command_line("host.exe -DEBUGLOG 'L=0'");
    cLogger logger;
    EXPECT_EQ(logger.mode(), cLogger::Debugger);
    EXPECT_EQ(logger.threshold(), 0);
    trawlex_host::set_command_line("host.exe");
    setenv("DEBUGLOG", "L=3", 1);
    cLogger fromEnvironment;
    unsetenv("DEBUGLOG");
    EXPECT_EQ(fromEnvironment.threshold(), 3);
    cLogger none;
    EXPECT_EQ(none.mode(), cLogger::Off);
    EXPECT_EQ(none.threshold(), 1);
}

TEST(Logger, WriteHonoursLevelAndLength) {
    WindowCapture window;
    cLogger& logger = theLogger();
    logger.write(2, 3, "abcdef");
    logger.write(2, 0, "xyz");
    logger.write(1, 0, "below threshold");
    logger.setThreshold(3);
    logger.write(2, 0, "suppressed");
    logger.setThreshold(2);
    logger.print(2, "%d-%s", 7, "ok");
    EXPECT_EQ(window.text(), "abcxyz7-ok");
}

TEST(Logger, PrintCutsLongTextAt1024Bytes) {
    WindowCapture window;
    theLogger().print(2, "%s", std::string(2000, 'a').c_str());
    const std::string text = window.text();
    ASSERT_EQ(text.size(), 1024u);
    EXPECT_EQ(text.substr(1018), "....\r\n");
    EXPECT_EQ(text.substr(0, 1018), std::string(1018, 'a'));
}

TEST(Logger, HexDumpLayout) {
    cLogger logger;
    logger.applyConfiguration("L=0");
    unsigned char bytes[20];
    for (int i = 0; i < 20; ++i) bytes[i] = static_cast<unsigned char>(0x41 + i);
    bytes[1] = 0x00;
    testing::internal::CaptureStdout();
    logger.hexDump(bytes, 20);
    std::fflush(stdout);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string expected =
        "Output Binary data,size=20, lines=2\r\n"
        "41 00 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F 50 ; A.CDEFGHIJKLMNOP\r\n"
        "51 52 53 54                                     ; QRST\r\n";
    EXPECT_EQ(out, expected);

    logger.setThreshold(1);  // only at threshold 0 or lower
    testing::internal::CaptureStdout();
    logger.hexDump(bytes, 20);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(Logger, SetOutputReturnsTheModeInForce) {
    cLogger logger;
    EXPECT_EQ(logger.setOutput(cLogger::File, const_cast<char*>("/nonexistent-dir/x.txt")), cLogger::Off);
    EXPECT_EQ(logger.setOutput(cLogger::Debugger, nullptr), cLogger::Debugger);
    EXPECT_EQ(logger.setOutput(9, nullptr), cLogger::Off);
}
