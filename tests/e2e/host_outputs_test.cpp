// The host's outputs: the window (standard output or --window FILE), the
// reports and the plug-in's directory are made ready before anything is
// replayed, every write is checked, and a file the plug-in could not write
// fails the run.
#include "run_util.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

const std::string kCapture = captureFile("store_two.pcap");

bool exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

}  // namespace

// The window file used to be closed under the output that still held it: the
// exit aborted in glibc and the summary was lost.
TEST(HostOutputs, WindowFileWithReportsEndsCleanly) {
    const RunResult plain = replay("--raw " + kCapture);
    ASSERT_EQ(plain.status, 0) << plain.err;
    struct Case {
        const char* report;
        const char* written;  // in the run's directory; null: the summary on standard output
    } cases[] = {{"--summary", nullptr}, {"--json out.json", "out.json"}, {"--report html", "html/index.html"}};
    for (const Case& c : cases) {
        for (const char* capture : {"store_two.pcap", "echo.pcap", "print.pcap", "two_assoc.pcap"}) {
            const std::string dir = scratchDirectory("windowreport");
            const RunResult r = runIn(dir, replayBinary(),
                                      std::string("--raw --window w.txt ") + c.report + " " + captureFile(capture));
            EXPECT_EQ(r.status, 0) << c.report << " " << capture << "\n" << r.err;
            EXPECT_EQ(r.err, "") << c.report << " " << capture;
            EXPECT_FALSE(readWholeFile(dir + "/w.txt").empty()) << c.report << " " << capture;
            if (c.written == nullptr) {
                EXPECT_NE(r.out.find("Totals: "), std::string::npos) << capture << "\n" << r.out;
            } else {
                EXPECT_EQ(r.out, "") << c.report << " " << capture;
                EXPECT_FALSE(readWholeFile(dir + "/" + c.written).empty()) << c.report << " " << capture;
            }
        }
    }
    const std::string dir = scratchDirectory("windowfile");
    const RunResult r = runIn(dir, replayBinary(), "--raw --window w.txt --summary " + kCapture);
    EXPECT_EQ(readWholeFile(dir + "/w.txt"), plain.out);
}

// A window that cannot be written ends the run with one line naming it and
// the system's reason, and exit status 1; no summary is made from an account
// that was lost.
TEST(HostOutputs, AWindowThatCannotBeWrittenFailsTheRun) {
    // Forty times the same capture: far more than a pipe holds, so the reader has gone before the end.
    std::string many;
    for (int i = 0; i < 40; ++i) many += " " + captureFile("get.pcap");
    const std::string full = "trawlex-replay: standard output: No space left on device\n";
    const std::string fullFile = "trawlex-replay: /dev/full: No space left on device\n";
    const struct {
        std::string command;
        std::string line;
    } cases[] = {
        {"$REPLAY " + kCapture + " > /dev/full", full},
        {"$REPLAY --summary " + kCapture + " > /dev/full", full},
        {"$REPLAY --help > /dev/full", full},
        {"$REPLAY --window /dev/full " + kCapture, fullFile},
        {"$REPLAY --window /dev/full --json out.json " + kCapture, fullFile},
        // The window in a file, the summary on a full standard output.
        {"$REPLAY --window w.txt --summary " + kCapture + " > /dev/full", full},
        {"$REPLAY" + many + " | head -1 > /dev/null; exit ${PIPESTATUS[0]}",
         "trawlex-replay: standard output: Broken pipe\n"},
    };
    for (const auto& c : cases) {
        const RunResult r = runShell(c.command);
        EXPECT_EQ(r.status, 1) << c.command << "\n" << r.err;
        EXPECT_EQ(r.err, c.line) << c.command;
        EXPECT_EQ(r.out, "") << c.command;
    }
}

// Outputs that cannot be written are refused before anything is replayed,
// also for root: a path under a regular file, a directory where a file is
// wanted, and /proc, where no file can be created.
TEST(HostOutputs, UnwritableOutputsAreRefusedAtTheStart) {
    const std::string file = captureFile("echo.pcap");
    const std::string dir = scratchDirectory("unwritable");
    const struct {
        std::string args;
        std::string line;
    } cases[] = {
        {"-C /proc", "/proc: cannot create files there: No such file or directory"},
        {"-C " + file + "/logs", file + "/logs: cannot be made: Not a directory"},
        {"--json " + dir, dir + ": Is a directory"},
        {"--json " + file + "/out.json", file + "/out.json: Not a directory"},
        {"--report " + file + "/html", file + "/html: cannot be made: Not a directory"},
        {"--report /proc", "/proc: cannot create files there: No such file or directory"},
        {"--window " + dir, dir + ": Is a directory"},
    };
    for (const auto& c : cases) {
        const RunResult r = replay(c.args + " --auto-log " + kCapture);
        EXPECT_EQ(r.status, 1) << c.args << "\n" << r.err;
        EXPECT_EQ(r.err, "trawlex-replay: " + c.line + "\n") << c.args;
        EXPECT_EQ(r.out, "") << c.args;  // nothing was replayed
    }
    // The check leaves nothing behind in a directory that works.
    const std::string ok = dir + "/ok";
    const RunResult r = replay("-C " + ok + " --report " + ok + "/html --json " + ok + "/out.json " + kCapture);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(exists(ok + "/html/index.html"));
    const RunResult listing = runShell("ls -A " + ok);
    EXPECT_EQ(listing.out, "html\nout.json\n");
}

// The plug-in reports a file it cannot write in its window; the host counts
// them in its last line and fails the run, with the window shown or not. A
// file size limit makes the data sets of store_large fail, and only them.
TEST(HostOutputs, FilesThePluginCannotWriteFailTheRun) {
    const std::string large = captureFile("store_large.pcap");
    const std::string first = "2.25.31415926535897932384626433832795.3.3.dcm: No space left on device";
    const std::string limit = "trap '' XFSZ; ulimit -f 64; ";
    const struct {
        std::string args;
        std::string line;
        bool window;
    } cases[] = {
        {"--save-images -C out " + large, "trawlex-replay: 1 file could not be written: " + first + "\n", true},
        {"--no-window --save-images -C out " + large, "trawlex-replay: 1 file could not be written: " + first + "\n",
         false},
        {"--no-window --save-images --auto-log -C out " + large + " " + large,
         "trawlex-replay: 2 files could not be written (first: " + first + ")\n", false},
    };
    for (const auto& c : cases) {
        const RunResult r = runShell(limit + "$REPLAY " + c.args);
        EXPECT_EQ(r.status, 1) << c.args << "\n" << r.err;
        EXPECT_EQ(r.err, c.line) << c.args;
        EXPECT_EQ(r.out.find("[Error] Cannot write " + first + "\n") != std::string::npos, c.window) << r.out;
    }
    // Under the same limit the small data sets of store_two are written: no line, success.
    const RunResult fits = runShell(limit + "$REPLAY --no-window --save-images --auto-log -C out " + kCapture);
    EXPECT_EQ(fits.status, 0) << fits.err;
    EXPECT_EQ(fits.err, "");
}
