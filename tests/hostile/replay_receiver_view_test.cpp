// What the receiving TCP does not take, replayed through the real host: a
// spoofing sender on the capture segment forges segments into one genuine
// association (two stores, 1.2.3 DOE^JANE and 1.2.4 ROE^RICHARD, a release).
// The account and the saved files are those of what the receiver's own TCP
// (Linux's, by RFC 793 and RFC 5961) handed its application: nothing forged
// recorded or saved, both stores whole, the log complete.
#include "tests/hostile/capture_mutator.h"
#include "tests/hostile/crafted_test.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>

namespace {

using namespace hostile;

const std::string kLog = "20231114_221320_GENUINE_STORESCP.txt";
// "DICOM协议数据异常" in GBK.
const std::string kBroken = "DICOM\xD0\xAD\xD2\xE9\xCA\xFD\xBE\xDD\xD2\xEC\xB3\xA3";

class ReceiverView : public CraftedRunTest {
protected:
    ReceiverView() : CraftedRunTest("receiver_view") {}

    // The capture is made in a process of its own: the replay's peak memory
    // counts what this process holds when it forks.
    ReplayRun replay(Synth kind, uint32_t count, ReplaySetup setup = ReplaySetup()) {
        const std::string file = m_work + "/in.pcap";
        const pid_t pid = fork();
        if (pid == 0) {
            std::string error;
            _exit(writeCapture(file, synthesize(kind, count), error) ? 0 : 1);
        }
        int status = 0;
        EXPECT_TRUE(pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0);
        setup.extra.push_back("--raw");
        std::filesystem::remove_all(out(""));
        const ReplayRun run = replayInto(m_work + "/runs", "out", {file}, m_work + "/window.txt", setup);
        std::filesystem::remove(file);
        return run;
    }
};

// What dcmdump prints of one element of a saved file.
std::string dump(const std::string& file, const std::string& tag) {
    std::unique_ptr<FILE, int (*)(FILE*)> p(popen(("dcmdump +P " + tag + " '" + file + "' 2>&1").c_str(), "r"),
                                            pclose);
    std::string text;
    char line[512];
    while (p && std::fgets(line, sizeof line, p.get()) != nullptr) text += line;
    return text;
}

struct Case {
    const char* name;
    Synth kind;
    uint32_t count;
    size_t pad;  // the private element that pads the second data set
};
// Why the receiver takes none of the forgery:
const Case kCases[] = {
    // A SYN in a synchronized connection, whatever its sequence number, is
    // answered with a challenge ACK and otherwise ignored (RFC 5961 4.2;
    // Linux's tcp_validate_incoming): the stream goes on where it was.
    {"SYN 2^30 ahead", Synth::SynAhead, 1, 20000},
    // The same SYN ignored, the forged store lies in space already received:
    // a retransmission, dropped as old.
    {"SYN behind, a store in acknowledged space", Synth::SynBehind, 1, 20000},
    // A segment beginning at or beyond RCV.NXT + RCV.WND fails the
    // acceptability test (RFC 793 3.3; tcp_sequence) and is dropped; the
    // genuine one comes inside the window.
    {"a segment ahead of the window", Synth::AheadOfWindow, 1, 100000},
    // A wrong checksum drops the segment before TCP looks at it
    // (tcp_v4_rcv); the genuine one with a right sum is taken.
    {"a bad checksum", Synth::BadChecksum, 1, 40000},
    // Without SO_OOBINLINE the byte before the urgent pointer is taken out of
    // the stream (tcp_urg): the application's bytes are the store's alone.
    {"an urgent byte", Synth::UrgentByte, 1, 20000},
    // A RST is honoured only at exactly RCV.NXT (RFC 5961 3.2), one 2^31 away
    // is dropped; a FIN beyond the window fails the acceptability test.
    {"a RST and a FIN out of the window", Synth::ClosesOutOfWindow, 1, 20000},
    // Spoofed segments of 20,001 four-tuples with no connection get RSTs of
    // their own; the genuine connection does not see them.
    {"20,001 spoofed streams between the stores", Synth::FloodBetweenStores, 20001, 20000},
    // 70,000 SYNs from other hosts leave the genuine handshake alone (SYN
    // cookies answer each when the backlog is full); the genuine SYN tells
    // where the stream begins though its request's second half comes first.
    {"70,000 SYNs around the genuine one", Synth::PendingSynFlood, 70000, 20000},
};

TEST_F(ReceiverView, TheAccountIsWhatTheReceiverTook) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const ReplayRun run = replay(c.kind, c.count);
        ASSERT_EQ(problems(run), "") << run.result.err.substr(0, 4000);
        const std::string w = window(), log = slurp(out(kLog));
        for (const std::string* text : {&w, &log}) {
            // Both stores and the release, each entry once: the log complete.
            EXPECT_EQ(count(*text, "127.0.0.1:21502 ---> 127.0.0.1:21500 PDATATF - C_STORE_RQ\r\n"), 2u) << *text;
            EXPECT_EQ(count(*text, "127.0.0.1:21502 ---> 127.0.0.1:21500 PDATATF - DataSet\r\n"), 2u) << *text;
            EXPECT_EQ(count("\r\n" + *text, "\r\n[2023-11-14 22:13:20] - "), 8u) << *text;
            EXPECT_NE(text->find("(0010,0010),PN,8,PatientName\t\"DOE^JANE\"\r\n"), std::string::npos) << *text;
            EXPECT_NE(text->find("(0010,0010),PN,12,PatientName\t\"ROE^RICHARD\"\r\n"), std::string::npos) << *text;
            EXPECT_NE(text->find("127.0.0.1:21500 ---> 127.0.0.1:21502 AR_RP\r\n"), std::string::npos) << *text;
            for (const std::string& never : {std::string("EVIL"), std::string("6.6.6"), kBroken,
                                             std::string("began before the capture"), std::string("inferred"),
                                             std::string("message lost"), std::string("[Error] Stream 127.")})
                EXPECT_EQ(text->find(never), std::string::npos) << never << "\n" << *text;
        }
        EXPECT_FALSE(std::filesystem::exists(out("6.6.6.dcm")));
        EXPECT_NE(dump(out("1.2.3.dcm"), "PatientName").find("[DOE^JANE]"), std::string::npos);
        EXPECT_NE(dump(out("1.2.4.dcm"), "PatientName").find("[ROE^RICHARD"), std::string::npos)
            << dump(out("1.2.4.dcm"), "PatientName");
        // The padding whole, and not one byte more (the urgent one).
        EXPECT_NE(dump(out("1.2.4.dcm"), "0009,1010").find("# " + std::to_string(c.pad) + ","), std::string::npos)
            << dump(out("1.2.4.dcm"), "0009,1010");
    }
}

// Streams from 1,000 and from 10,000 addresses, each holding 200 one-byte
// segments behind holes of their own, under a budget of 64 MiB: what the
// held segments cost (a node and a block each, not their one byte) reaches
// the budget, the oldest streams go with one summing line, and the larger
// flood's peak memory grows by less than the budget.
TEST_F(ReceiverView, TinyHeldSegmentsAreCountedAtTheirCost) {
    const uint32_t sizes[] = {1000, 10000};
    long peakKb[2] = {0, 0};
    for (int i = 0; i < 2; ++i) {
        ReplaySetup setup;
        setup.extra = {"--debuglog", "mem=64"};
        const ReplayRun run = replay(Synth::TinyHeldSegments, sizes[i], setup);
        ASSERT_EQ(problems(run), "") << sizes[i] << "\n" << run.result.err.substr(0, 4000);
        peakKb[i] = run.result.maxRssKb;
        const std::string w = window();
        if (i == 1) {
            EXPECT_NE(w.find("[Error] Streams dropped before their first whole PDU: 1 so far, the last "
                             "10.0.0.0:21501 ---> 127.0.0.1:21500: the memory budget of 64 MiB for all streams is "
                             "reached\r\n"),
                      std::string::npos)
                << w.substr(0, 4000);
        } else {
            EXPECT_EQ(w.find("dropped"), std::string::npos) << w.substr(0, 4000);
        }
    }
    // Under the sanitizers every block carries red zones several times its
    // size and a freed one waits in quarantine: the peak there follows what
    // was ever allocated, not what is held, so only the plain build's is bounded.
    if (!sanitized()) {
        EXPECT_LE(peakKb[1] - peakKb[0], 64 * 1024) << peakKb[0] << " kB, then " << peakKb[1] << " kB";
    }
}

}  // namespace
