// The replay host on real captures and on bad input.
#include "run_util.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace {

// "DICOM协议数据异常" as the plug-in writes it (GBK).
const char kBrokenGbk[] = "DICOM\xD0\xAD\xD2\xE9\xCA\xFD\xBE\xDD\xD2\xEC\xB3\xA3";

void writeBytes(const std::string& path, const std::string& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

// A classic pcap global header (microseconds, snap length 65535) for a link type.
std::string pcapHeader(uint32_t link) {
    std::string h = std::string("\xD4\xC3\xB2\xA1\x02\x00\x04\x00", 8) + std::string(8, '\0');
    h += std::string("\xFF\xFF\x00\x00", 4);
    for (int i = 0; i < 4; ++i) h += static_cast<char>(link >> (8 * i));
    return h;
}

}  // namespace

TEST(ReplayHost, FollowsEveryDicomStreamOfARealCapture) {
    const RunResult r = replay("--stats --debuglog 'L=0' --keep-debug-log " + captureFile("store_two.pcap"));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find(kBrokenGbk), std::string::npos) << r.err;  // no DICOM stream abandoned
    EXPECT_NE(r.err.find("frames: "), std::string::npos);
    EXPECT_NE(r.err.find("tcp frames: "), std::string::npos);
    EXPECT_NE(r.err.find("payload bytes: "), std::string::npos);
}

TEST(ReplayHost, NonDicomConnectionIsReportedOnTheDebuggerSink) {
    const RunResult r = replay("--debuglog 'L=0' --keep-debug-log " + captureFile("mixed.pcap"));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find(kBrokenGbk), std::string::npos) << r.err;
    const RunResult env = replay("--keep-debug-log " + captureFile("mixed.pcap"), "DEBUGLOG='L=0'");
    EXPECT_NE(env.err.find(kBrokenGbk), std::string::npos) << env.err;
}

TEST(ReplayHost, WindowTextIsUtf8OrRaw) {
    // The shortened account answers an A-ASSOCIATE-AC with "协商成功" (GBK from the plug-in).
    const char utf8[] = "\xE5\x8D\x8F\xE5\x95\x86\xE6\x88\x90\xE5\x8A\x9F\n";
    const char gbk[] = "\xD0\xAD\xC9\xCC\xB3\xC9\xB9\xA6\r\n";
    const RunResult converted = replay("--simple " + captureFile("store_two.pcap"));
    EXPECT_EQ(converted.status, 0) << converted.err;
    EXPECT_NE(converted.out.find(utf8), std::string::npos) << converted.out;
    EXPECT_EQ(converted.out.find('\r'), std::string::npos);
    const RunResult raw = replay("--simple --raw " + captureFile("store_two.pcap"));
    EXPECT_NE(raw.out.find(gbk), std::string::npos);
    const std::string dir = scratchDirectory("window");
    const RunResult toFile = replay("--simple --raw --window " + dir + "/w.txt " + captureFile("store_two.pcap"));
    EXPECT_EQ(toFile.out, "");
    EXPECT_EQ(readWholeFile(dir + "/w.txt"), raw.out);
    const RunResult none = replay("--no-window " + captureFile("store_two.pcap"));
    EXPECT_EQ(none.out, "");
}

TEST(ReplayHost, BadInputGetsOneLineAndAnExitStatus) {
    const std::string dir = scratchDirectory("bad");
    writeBytes(dir + "/text.pcap", "this is not a capture\n");
    writeBytes(dir + "/token.pcap", pcapHeader(147));  // a user link type
    std::string cut = pcapHeader(1);
    cut += std::string("\x00\x00\x00\x00\x00\x00\x00\x00\x40\x00\x00\x00\x40\x00\x00\x00", 16) + std::string(10, 'x');
    writeBytes(dir + "/cut.pcap", cut);
    // One Ethernet frame of 60 bytes captured with a snap length of 40: the
    // header (type 0x0800, IPv4 total length 46, TCP) is there, the payload not.
    std::string snapped = pcapHeader(1);
    snapped += std::string("\x00\x00\x00\x00\x00\x00\x00\x00\x36\x00\x00\x00\x3c\x00\x00\x00", 16);
    std::string frame54(54, '\0');
    frame54[12] = 0x08;
    frame54[14] = 0x45;
    frame54[17] = 46;
    frame54[23] = 6;
    frame54[46] = 0x50;
    frame54[47] = 0x10;
    snapped += frame54;
    writeBytes(dir + "/snapped.pcap", snapped);
    struct Case {
        std::string args;
        int status;
        std::string message;
    } cases[] = {
        {dir + "/missing.pcap", 1, dir + "/missing.pcap: No such file or directory"},
        {dir + "/text.pcap", 1, dir + "/text.pcap: not a readable pcap or pcapng capture"},
        {dir, 1, "is a directory"},
        {dir + "/token.pcap", 1, "unsupported link type 147"},
        {"--plugin " + dir + "/text.pcap " + captureFile("echo.pcap"), 1, "cannot load the plug-in"},
        {"", 2, "no capture file given"},
        {"--clock never " + captureFile("echo.pcap"), 2, "--clock takes capture or wall, not 'never'"},
        {"--bogus x.pcap", 2, "unknown option --bogus"},
        {"--record storage,films " + captureFile("echo.pcap"), 2, "films"},
        {dir + "/cut.pcap", 0, "cut off after frame 0"},
        {dir + "/snapped.pcap", 0, "frame 1 was cut short by the snap length (54 of 60 bytes)"},
    };
    for (const Case& c : cases) {
        const RunResult r = replay(c.args);
        EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args << "\n" << r.err;
        EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;
    }
}

TEST(ReplayHost, ReadsEveryRealCapture) {
    const char* captures[] = {"echo.pcap", "store_two.pcap", "mixed.pcap", "reject.pcap", "abort.pcap",
                              "services.pcap", "store_large.pcap", "store_pdu16k.pcap", "two_assoc.pcap"};
    for (const char* c : captures) {
        const RunResult r = replay("--stats " + captureFile(c));
        EXPECT_EQ(r.status, 0) << c << "\n" << r.err;
        EXPECT_NE(r.err.find("skipped frames: 0"), std::string::npos) << c << "\n" << r.err;
    }
}

// What the plug-in cannot see: the frames the snap length cut, per direction.
TEST(ReplayHost, StatsCountFramesCutBySnapLength) {
    const RunResult cut = replay("--stats --no-window " + captureFile("net_snap200.pcap"));
    EXPECT_EQ(cut.status, 0) << cut.err;
    EXPECT_NE(cut.err.find("tcp frames cut by the snap length: 47\n"
                           "  10.214.1.1:59552 -> 10.214.2.1:21417: 41\n"
                           "  10.214.2.1:21417 -> 10.214.1.1:59552: 6\n"),
              std::string::npos)
        << cut.err;
    const RunResult whole = replay("--stats --no-window " + captureFile("net_clean.pcap"));
    EXPECT_NE(whole.err.find("tcp frames cut by the snap length: 0\n"), std::string::npos) << whole.err;
}

TEST(ReplayHost, PcapngGivesTheSameAccountAsPcap) {
    const std::string dir = scratchDirectory("ng");
    const std::string options = "--raw --save-images --auto-log --clock capture ";
    const RunResult pcap = replay(options + "-C " + dir + "/a " + captureFile("store_two.pcap"));
    const RunResult pcapng = replay(options + "-C " + dir + "/b " + captureFile("store_two.pcapng"));
    ASSERT_EQ(pcapng.status, 0) << pcapng.err;
    EXPECT_FALSE(pcap.out.empty());
    EXPECT_EQ(pcapng.out, pcap.out);
    EXPECT_EQ(readWholeFile(dir + "/b/20261222_162658_MODALITY_STORESCP.txt"),
              readWholeFile(dir + "/a/20261222_162658_MODALITY_STORESCP.txt"));
}

TEST(ReplayHost, ValueOptionsTakeTheirValueAfterEquals) {
    const std::string dir = scratchDirectory("equals");
    const std::string capture = captureFile("store_two.pcap");
    const RunResult spaced = replay("--simple --raw --record storage --clock capture --window " + dir + "/a.txt " + capture);
    const RunResult joined = replay("--simple --raw --record=storage --clock=capture --window=" + dir + "/b.txt " + capture);
    ASSERT_EQ(joined.status, 0) << joined.err;
    EXPECT_EQ(joined.out, "");
    EXPECT_FALSE(readWholeFile(dir + "/a.txt").empty());
    EXPECT_EQ(readWholeFile(dir + "/b.txt"), readWholeFile(dir + "/a.txt"));
    // Only storage is recorded: the echo capture's association leaves no account.
    const RunResult echo = replay("--record=storage " + captureFile("echo.pcap"));
    EXPECT_EQ(echo.out, "") << echo.out;
    const struct {
        const char* args;
        const char* message;
    } refused[] = {
        {"--record=films", "films"},
        {"--clock=never", "--clock takes capture or wall, not 'never'"},
        {"--stats=yes", "--stats takes no value"},
        {"--bogus=1", "unknown option --bogus"},
    };
    for (const auto& c : refused) {
        const RunResult r = replay(std::string(c.args) + " " + capture);
        EXPECT_EQ(r.status, 2) << c.args;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args << "\n" << r.err;
    }
}

TEST(ReplayHost, SettingsFormIsShownOnTheTerminalOrRefused) {
    const std::string capture = captureFile("echo.pcap");
    // No controlling terminal (setsid): one clear line and a failure, nothing waits.
    const RunResult none = runShell("setsid -w $REPLAY --settings " + capture);
    EXPECT_EQ(none.status, 1);
    EXPECT_NE(none.err.find("--settings asks on a terminal, and there is none"), std::string::npos) << none.err;
    EXPECT_EQ(none.out, "");
    // On a terminal (script's pseudo-terminal) with the account going to a file:
    // the form goes to the terminal, the account alone to the file.
    const RunResult tty = runShell("(sleep 1; printf '1\\nOK\\n') | script -qec \"$REPLAY --settings -C logs " + capture +
                                   " > account.txt\" /dev/null; echo; cat account.txt >&2; ls logs >&2");
    EXPECT_EQ(tty.status, 0) << tty.err;
    EXPECT_NE(tty.out.find("参数设置"), std::string::npos) << tty.out;
    EXPECT_NE(tty.out.find("[x] 保存C-Store"), std::string::npos) << tty.out;
    EXPECT_EQ(tty.err.find("参数设置"), std::string::npos) << tty.err;
    EXPECT_NE(tty.err.find("AA_RQ"), std::string::npos) << tty.err;
}
