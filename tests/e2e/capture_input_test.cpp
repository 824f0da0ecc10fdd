// Where a capture can come from: files, pipes, FIFOs and standard input,
// gzip-compressed or not, filtered with BPF; and what the host says about
// frames it cannot hand over.
#include "run_util.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace {

void writeBytes(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// A classic pcap file of Ethernet frames (microseconds, snap length 65535).
std::string ethernetPcap(const std::vector<std::string>& frames) {
    std::string file = std::string("\xD4\xC3\xB2\xA1\x02\x00\x04\x00", 8) + std::string(8, '\0') +
                       std::string("\xFF\xFF\x00\x00\x01\x00\x00\x00", 8);
    uint32_t second = 1766400000;
    for (const std::string& f : frames) {
        std::string h(16, '\0');
        for (int i = 0; i < 4; ++i) {
            h[i] = static_cast<char>(second >> (8 * i));
            h[8 + i] = h[12 + i] = static_cast<char>(f.size() >> (8 * i));
        }
        ++second;
        file += h + f;
    }
    return file;
}

std::string ethernetFrame(uint16_t etherType, const std::string& payload) {
    return std::string(12, '\x02') + static_cast<char>(etherType >> 8) + static_cast<char>(etherType) + payload;
}

// An IPv4 header (protocol, flags and fragment offset given) and 8 bytes behind it.
std::string ipv4(uint8_t protocol, uint16_t fragment) {
    std::string ip(28, '\0');
    ip[0] = 0x45;
    ip[3] = 28;
    ip[6] = static_cast<char>(fragment >> 8);
    ip[7] = static_cast<char>(fragment);
    ip[8] = 64;
    ip[9] = static_cast<char>(protocol);
    return ip;
}

const std::string kCapture = captureFile("store_two.pcap");

}  // namespace

TEST(CaptureInput, PipesFifosAndStandardInputGiveTheFilesAccount) {
    const RunResult file = replay("--raw --auto-log -C logs " + kCapture);
    ASSERT_EQ(file.status, 0) << file.err;
    ASSERT_FALSE(file.out.empty());
    const std::string ng = captureFile("store_two.pcapng");
    const char* commands[] = {
        "cat CAPTURE | $REPLAY --raw --auto-log -C logs -",
        "$REPLAY --raw --auto-log -C logs - < CAPTURE",
        "cat NG | $REPLAY --raw --auto-log -C logs -",
        // A FIFO is read once, as tcpdump -w writes it: the writer starts late and writes in pieces.
        "mkfifo f; (sleep 0.3; head -c 3000 CAPTURE; sleep 0.3; tail -c +3001 CAPTURE) > f & timeout 60 $REPLAY --raw --auto-log -C logs f",
    };
    for (std::string command : commands) {
        for (size_t at; (at = command.find("CAPTURE")) != std::string::npos;) command.replace(at, 7, kCapture);
        for (size_t at; (at = command.find("NG")) != std::string::npos;) command.replace(at, 2, ng);
        const RunResult r = runShell(command + " && cat logs/20261222_162658_MODALITY_STORESCP.txt >&2");
        EXPECT_EQ(r.status, 0) << command << "\n" << r.err;
        EXPECT_EQ(r.out, file.out) << command;
        EXPECT_NE(r.err.find("MODALITY"), std::string::npos) << command << ": no association log\n" << r.err;
    }
    const RunResult twice = replay("- -");
    EXPECT_EQ(twice.status, 2);
    EXPECT_NE(twice.err.find("standard input (-) can be read once only"), std::string::npos) << twice.err;
}

TEST(CaptureInput, GzipCapturesAreReadAsTheyStand) {
    const RunResult file = replay("--raw " + kCapture);
    const std::string ng = captureFile("store_two.pcapng");
    const std::string commands[] = {
        "gzip -c " + kCapture + " > c.pcap.gz && $REPLAY --raw c.pcap.gz",
        "gzip -c " + ng + " > c.pcapng.gz && $REPLAY --raw c.pcapng.gz",
        "gzip -c " + kCapture + " | $REPLAY --raw -",
        // Two gzip members one after the other, as cat joins rotated files: both halves are read.
        "head -c 5000 " + kCapture + " | gzip -c > j.gz && tail -c +5001 " + kCapture +
            " | gzip -c >> j.gz && $REPLAY --raw j.gz",
    };
    for (const std::string& command : commands) {
        const RunResult r = runShell(command);
        EXPECT_EQ(r.status, 0) << command << "\n" << r.err;
        EXPECT_EQ(r.out, file.out) << command;
        EXPECT_EQ(r.err, "") << command;
    }
    // A compressed capture cut short is read up to its last whole frame.
    const RunResult cut = runShell("gzip -c " + kCapture + " | head -c 1500 > cut.gz && $REPLAY --raw cut.gz");
    EXPECT_EQ(cut.status, 0) << cut.err;
    EXPECT_NE(cut.err.find("cut.gz: cut off after frame"), std::string::npos) << cut.err;
    EXPECT_NE(cut.err.find("gzip stream ends in the middle"), std::string::npos) << cut.err;
    const RunResult junk = runShell("printf '\\037\\213junk' > junk.gz && $REPLAY junk.gz");
    EXPECT_EQ(junk.status, 1);
    EXPECT_NE(junk.err.find("junk.gz: not a readable pcap or pcapng capture inside gzip"), std::string::npos) << junk.err;
}

TEST(CaptureInput, FilterPicksTrafficOutOfAFile) {
    const std::string mixed = captureFile("mixed.pcap");
    // mixed.pcap: an HTTP exchange on port 11180 the plug-in abandons, a C-STORE on 11103.
    const char kAbandoned[] = "DICOM\xD0\xAD\xD2\xE9\xCA\xFD\xBE\xDD\xD2\xEC\xB3\xA3";
    const std::string debug = "--debuglog 'L=0' --keep-debug-log --stats ";
    const RunResult all = replay(debug + mixed);
    EXPECT_NE(all.err.find(kAbandoned), std::string::npos) << all.err;
    const RunResult dicom = replay(debug + "--filter 'tcp port 11103' " + mixed);
    EXPECT_EQ(dicom.status, 0) << dicom.err;
    EXPECT_EQ(dicom.err.find(kAbandoned), std::string::npos) << dicom.err;
    EXPECT_NE(dicom.err.find("frames: 20\n"), std::string::npos) << dicom.err;
    const RunResult plain = replay("--raw " + mixed), filtered = replay("--raw --filter=tcp\\ port\\ 11103 " + mixed);
    EXPECT_EQ(filtered.out, plain.out);
    const RunResult none = replay("--filter 'tcp port 80' " + mixed);
    EXPECT_EQ(none.status, 0);
    EXPECT_NE(none.err.find("no TCP frame at all matched --filter"), std::string::npos) << none.err;
    const RunResult bad = replay("--filter 'port (' " + mixed);
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.err.find("--filter 'port ('"), std::string::npos) << bad.err;
}

TEST(CaptureInput, FramesNotHandedOverAreReportedInOneLine) {
    const std::string dir = scratchDirectory("skip");
    const std::string ipv6 = ethernetFrame(0x86DD, std::string("\x60", 1) + std::string(47, '\0'));
    writeBytes(dir + "/v6.pcap", ethernetPcap({ipv6, ipv6, ipv6}));
    writeBytes(dir + "/mix.pcap", ethernetPcap({ipv6, ethernetFrame(0x0806, std::string(28, '\0')),
                                                ethernetFrame(0x0800, ipv4(6, 0x2000)),
                                                ethernetFrame(0x0800, ipv4(6, 0x0010)),
                                                ethernetFrame(0x0800, ipv4(17, 0))}));
    struct Case {
        std::string capture;
        std::string line;  // empty: no line at all
        bool noTcp;
    } cases[] = {
        {dir + "/v6.pcap",
         "v6.pcap: 3 frames of 3 not handed to the plug-in, which reads whole IPv4 packets only: 3 IPv6\n", true},
        {dir + "/mix.pcap",
         "mix.pcap: 4 frames of 5 not handed to the plug-in, which reads whole IPv4 packets only: 1 IPv6, "
         "2 IPv4 fragments, 1 not IP\n",
         true},
        {captureFile("echo.pcap"), "", false},
    };
    for (const Case& c : cases) {
        const RunResult r = replay(c.capture);
        EXPECT_EQ(r.status, 0) << r.err;
        if (c.line.empty()) {
            EXPECT_EQ(r.err, "") << c.capture;
        } else {
            EXPECT_NE(r.err.find(c.line), std::string::npos) << r.err;
        }
        EXPECT_EQ(r.err.find("no TCP frame at all, so there was no DICOM conversation to follow") != std::string::npos,
                  c.noTcp)
            << r.err;
    }
}

namespace {

// The records of a classic pcap file, without its file header.
std::string pcapRecords(const std::string& file) { return file.substr(24); }

}  // namespace

// Large-send offload writes 0 as the IPv4 total length of the frames it
// captures; the plug-in takes such a frame as long as the capture holds it,
// and so must the host. store_two.pcap (loopback: no padding) with every
// total length zeroed gives the same account and the same log.
TEST(CaptureInput, TotalLengthZeroIsTheCapturedLength) {
    const std::string dir = scratchDirectory("lso");
    std::string file = readWholeFile(kCapture);
    size_t frames = 0;
    for (size_t at = 24; at + 16 <= file.size(); ++frames) {
        const size_t caplen = static_cast<uint8_t>(file[at + 8]) | static_cast<uint8_t>(file[at + 9]) << 8;
        file[at + 16 + 14 + 2] = file[at + 16 + 14 + 3] = 0;  // behind the Ethernet header
        at += 16 + caplen;
    }
    ASSERT_GT(frames, 20u);
    writeBytes(dir + "/zero.pcap", file);
    const std::string options = "--raw --auto-log --stats --clock capture -C ";
    const RunResult original = replay(options + dir + "/a " + kCapture);
    const RunResult zero = replay(options + dir + "/b " + dir + "/zero.pcap");
    EXPECT_EQ(zero.status, 0) << zero.err;
    EXPECT_NE(zero.err.find("skipped frames: 0 "), std::string::npos) << zero.err;
    EXPECT_EQ(zero.out, original.out);
    const std::string log = "/20261222_162658_MODALITY_STORESCP.txt";
    EXPECT_FALSE(readWholeFile(dir + "/a" + log).empty());
    EXPECT_EQ(readWholeFile(dir + "/b" + log), readWholeFile(dir + "/a" + log));
}

// two_links.pcapng: echo.pcap on an Ethernet interface, then two_assoc.pcap on
// a raw IP one (tests/data/captures/README.md). Every frame is read by its own
// interface's link type, so the account is that of the two Ethernet captures
// one after the other in one classic pcap file.
TEST(CaptureInput, PcapngWithTwoLinkTypesIsReadWhole) {
    const std::string dir = scratchDirectory("links");
    const std::string links = captureFile("two_links.pcapng");
    writeBytes(dir + "/joined.pcap",
               readWholeFile(captureFile("echo.pcap")) + pcapRecords(readWholeFile(captureFile("two_assoc.pcap"))));
    const std::string options = "--raw --auto-log --clock capture ";
    const RunResult joined = replay(options + "-C " + dir + "/a " + dir + "/joined.pcap");
    ASSERT_EQ(joined.status, 0) << joined.err;
    const std::string commands[] = {
        "$REPLAY " + options + "-C " + dir + "/b " + links,
        "cat " + links + " | $REPLAY " + options + "-C " + dir + "/c -",
        "gzip -c " + links + " > l.gz && $REPLAY " + options + "-C " + dir + "/d l.gz",
    };
    const std::string logs = "ls; cat 20261222_162656_ECHOSCU_STORESCP.txt 20261222_162728_MODALITY_A_STORESCP.txt "
                             "20261222_162728_MODALITY_B_STORESCP.txt";
    const RunResult expectedLogs = runShell("cd " + dir + "/a && " + logs);
    EXPECT_NE(expectedLogs.out.find("MODALITY_B"), std::string::npos) << expectedLogs.out << expectedLogs.err;
    char name = 'b';
    for (const std::string& command : commands) {
        const RunResult r = runShell(command);
        EXPECT_EQ(r.status, 0) << command << "\n" << r.err;
        EXPECT_EQ(r.err, "") << command;
        EXPECT_EQ(r.out, joined.out) << command;
        EXPECT_EQ(runShell("cd " + dir + "/" + name++ + " && " + logs).out, expectedLogs.out) << command;
    }
    // A filter is compiled for each interface's link type: one port picks out either part.
    const struct {
        const char* filter;
        const char* frames;
    } filters[] = {{"tcp port 11101", "frames: 20\n"}, {"tcp port 11125", "frames: 42\n"}, {"tcp", "frames: 62\n"}};
    for (const auto& f : filters) {
        const RunResult r = replay("--stats --no-window --filter '" + std::string(f.filter) + "' " + links);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find(f.frames), std::string::npos) << f.filter << "\n" << r.err;
    }
}

// A pcapng file that really ends inside a block is read up to the frame
// before it and the warning names that frame; one with a broken block says so.
TEST(CaptureInput, PcapngCutOrBrokenIsReadUpToThere) {
    const std::string dir = scratchDirectory("ngcut");
    const std::string links = readWholeFile(captureFile("two_links.pcapng"));
    writeBytes(dir + "/cut.pcapng", links.substr(0, links.size() - 10));
    std::string broken = links;
    broken[broken.size() - 4] ^= 0x40;  // the last block's trailing length
    writeBytes(dir + "/broken.pcapng", broken);
    const struct {
        const char* file;
        const char* warning;
    } cases[] = {
        {"cut.pcapng", "cut.pcapng: cut off after frame 61 (truncated pcapng file; tried to read "},
        {"broken.pcapng", "broken.pcapng: broken after frame 61 (a block of type 6 does not end with its length); "
                          "read up to there\n"},
    };
    for (const auto& c : cases) {
        const RunResult r = replay("--stats --no-window " + dir + "/" + c.file);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find(std::string("trawlex-replay: warning: ") + dir + "/" + c.warning), std::string::npos)
            << r.err;
        EXPECT_NE(r.err.find("frames: 61\n"), std::string::npos) << r.err;
    }
}
