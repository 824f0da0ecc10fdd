// What a spoofing sender on the capture segment could do, each from a crafted
// capture replayed through the real host: forge or hide text, replace a saved
// image, have the plug-in write through a link or over an old file, use up
// its file handles, and make one file of two on a case-insensitive disk.
#include "account/limits.h"
#include "tests/hostile/capture_mutator.h"
#include "tests/hostile/crafted_test.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace hostile;

// All in the second the crafted captures start at, 2023-11-14 22:13:20 UTC.
const std::string kStamp = "20231114_221320_";

class Findings : public CraftedRunTest {
protected:
    Findings() : CraftedRunTest("findings") {}

    // Replays the crafted capture with images and logs into runs/out; the
    // window's bytes exactly as the plug-in wrote them.
    ReplayRun replay(Synth kind, uint32_t count, ReplaySetup setup = ReplaySetup()) {
        std::string error;
        const std::string file = m_work + "/in.pcap";
        EXPECT_TRUE(writeCapture(file, synthesize(kind, count), error)) << error;
        setup.extra.push_back("--raw");
        return replayInto(m_work + "/runs", "out", {file}, m_work + "/window.txt", setup);
    }
};

// The first control byte (other than TAB, CR and LF) in a text, or -1.
int firstControlByte(const std::string& text) {
    for (unsigned char c : text)
        if ((c < 0x20 && c != '\t' && c != '\r' && c != '\n') || c == 0x7F) return c;
    return -1;
}

// dcmdump's line for the patient's name in a saved file.
std::string patientName(const std::string& file) {
    std::unique_ptr<FILE, int (*)(FILE*)> p(popen(("dcmdump +P PatientName '" + file + "' 2>&1").c_str(), "r"),
                                            pclose);
    std::string text;
    char line[512];
    while (p && std::fgets(line, sizeof line, p.get()) != nullptr) text += line;
    const size_t open = text.find('['), close = text.find(']');
    return open != std::string::npos && close > open ? text.substr(open + 1, close - open - 1) : text;
}

TEST_F(Findings, TextThatWouldForgeOrHideIsShownVisibly) {
    const ReplayRun run = replay(Synth::ForgedText, 1);
    ASSERT_EQ(problems(run), "") << run.result.err.substr(0, 4000);
    const std::string w = window();
    EXPECT_EQ(firstControlByte(w), -1) << w;
    EXPECT_NE(w.find("Calling AET: EVIL\\x1B[2J\\x1B]0;X\\x07\r\nCalled  AET: STORE\\x1B[31m\r\n"), std::string::npos)
        << w;
    EXPECT_NE(w.find("(0008,0060),C?,2,Modality\t\"CT\"\r\n"), std::string::npos) << w;
    EXPECT_NE(w.find("\"DOE^JANE\\x0D\\x0A[2024-01-01 00:00:00] - Idx:1\\x0D\\x0A\"\r\n"), std::string::npos) << w;
    EXPECT_NE(w.find("\"ID\\x1B[8m\\x1B[0m\\x7F"), std::string::npos) << w;
    // Four entries, each with one timestamp line: none forged.
    EXPECT_EQ(count(w, "\r\n127.0.0.1:"), 4u) << w;
    EXPECT_EQ(count("\r\n" + w, "\r\n[20"), 4u) << w;
    // The window is not cut short: the data set's record runs to its end.
    EXPECT_NE(w.find("(0010,0020),LO"), std::string::npos) << w;
    const std::string log = slurp(out(kStamp + "EVIL_[2J_]0;X__STORE_[31m.txt"));
    EXPECT_EQ(firstControlByte(log), -1) << log;
    EXPECT_EQ(count("\r\n" + log, "\r\n[20"), 4u) << log;
}

// The same SOP Instance UID with other content is a second file, and the
// record says so; the first content again is the first file.
TEST_F(Findings, ALaterStoreOfTheSameUidReplacesNothing) {
    const ReplayRun run = replay(Synth::SameUidTwice, 1);
    ASSERT_EQ(problems(run), "") << run.result.err.substr(0, 4000);
    EXPECT_EQ(patientName(out("1.2.3.dcm")), "DOE^JANE");
    EXPECT_EQ(patientName(out("1.2.3_2.dcm")), "ROE^RICHARD");
    EXPECT_FALSE(std::filesystem::exists(out("1.2.3_3.dcm")));
    const std::string w = window();
    EXPECT_EQ(count(w, "Saved as "), 1u) << w;
    EXPECT_NE(w.find("\"ROE^RICHARD\"\r\nSaved as 1.2.3_2.dcm: a data set with this SOP Instance UID saved earlier "
                     "holds other content\r\n\r\n"),
              std::string::npos)
        << w;
    EXPECT_NE(slurp(out(kStamp + "SPOOF_STORESCP.txt")).find("Saved as 1.2.3_2.dcm: "), std::string::npos);
}

// Links named like the next .dcm and log files, and an old file under such a
// name: none is followed or truncated; the files get the next free names.
TEST_F(Findings, LinksAndOldFilesInTheOutputDirectoryAreLeftAlone) {
    std::filesystem::create_directory(out(""));
    {
        std::FILE* f = std::fopen((m_work + "/target").c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fputs("kept", f);
        std::fclose(f);
        f = std::fopen(out(kStamp + "SPOOF_STORESCP.txt").c_str(), "wb");
        std::fputs("an earlier run", f);
        std::fclose(f);
    }
    std::filesystem::create_symlink(m_work + "/target", out("1.2.3.dcm"));
    std::filesystem::create_symlink(m_work + "/target", out(kStamp + "FIRST_STORESCP.txt"));
    std::filesystem::create_symlink(m_work + "/nowhere", out(kStamp + "AGAIN_STORESCP.txt"));
    const ReplayRun run = replay(Synth::SameUidTwice, 1);
    EXPECT_TRUE(run.result.exited && run.result.status == 0) << run.result.err.substr(0, 4000);
    EXPECT_FALSE(hasSanitizerReport(run.result.err));
    EXPECT_FALSE(run.wroteOutside);
    EXPECT_EQ(slurp(m_work + "/target"), "kept");
    EXPECT_FALSE(std::filesystem::exists(m_work + "/nowhere"));
    EXPECT_EQ(slurp(out(kStamp + "SPOOF_STORESCP.txt")), "an earlier run");
    EXPECT_EQ(patientName(out("1.2.3_2.dcm")), "DOE^JANE");
    EXPECT_EQ(patientName(out("1.2.3_3.dcm")), "ROE^RICHARD");
    for (const char* log : {"FIRST_STORESCP_2.txt", "SPOOF_STORESCP_2.txt", "AGAIN_STORESCP_2.txt"})
        EXPECT_NE(slurp(out(kStamp + log)).find("C_STORE_RQ"), std::string::npos) << log;
    const std::string w = window();
    EXPECT_NE(w.find("Saved as 1.2.3_2.dcm: 1.2.3.dcm is taken by a file this run did not write\r\n"),
              std::string::npos)
        << w;
    EXPECT_NE(w.find("Saved as 1.2.3_3.dcm: a data set with this SOP Instance UID saved earlier holds other content"),
              std::string::npos)
        << w;
    std::vector<std::string> stray = run.stray;
    std::sort(stray.begin(), stray.end());
    EXPECT_EQ(stray, (std::vector<std::string>{"1.2.3.dcm", kStamp + "AGAIN_STORESCP.txt",
                                               kStamp + "FIRST_STORESCP.txt"}));
}

// 1,100 associations that are never answered or closed, under a limit of 256
// open descriptors: the genuine one that follows still gets its log and its
// image.
TEST_F(Findings, SpoofedAssociationsLeaveHandlesForTheGenuineOne) {
    ReplaySetup setup;
    setup.openFileLimit = 256;
    const ReplayRun run = replay(Synth::SpoofedAssociates, 1100, setup);
    ASSERT_EQ(problems(run), "") << run.result.err.substr(0, 4000);
    EXPECT_NE(slurp(out(kStamp + "GENUINE_STORESCP.txt")).find("PDATATF - DataSet"), std::string::npos);
    EXPECT_EQ(patientName(out("1.2.3.dcm")), "DOE^JANE");
    EXPECT_EQ(window().find("[Error]"), std::string::npos);
}

// Titles that differ only in case name two files that a Windows disk would
// take for one; a title ending in a GBK lead byte names a file Windows can make.
TEST_F(Findings, TitlesThatDifferInCaseOrEndInALeadByte) {
    const ReplayRun run = replay(Synth::CaseTitles, 1);
    ASSERT_EQ(problems(run), "") << run.result.err.substr(0, 4000);
    for (const char* log : {"MODALITY_STORESCP.txt", "modality_STORESCP_2.txt", "CT__STORESCP.txt"})
        EXPECT_NE(slurp(out(kStamp + log)).find("PDATATF - DataSet"), std::string::npos) << log;
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(out("")), std::filesystem::directory_iterator()), 6);
}

// A data set cut off before its last fragment, then a new association on the
// same connection: the unfinished message is reported lost in the old log,
// and the new association's records hold only its own elements, in its own log.
TEST_F(Findings, ANewAssociationStartsTheStreamAfresh) {
    const ReplayRun run = replay(Synth::UnfinishedThenAssociate, 1);
    ASSERT_EQ(problems(run), "") << run.result.err.substr(0, 4000);
    const std::string w = window(), oldLog = slurp(out(kStamp + "OLD_STORESCP.txt")),
                      newLog = slurp(out(kStamp + "NEW_STORESCP.txt"));
    const std::string lost = "[Error] Message lost: a new A-ASSOCIATE-RQ arrived before its last fragment\r\n";
    EXPECT_EQ(count(w, lost), 1u) << w;
    EXPECT_EQ(count(oldLog, lost), 1u) << oldLog;
    EXPECT_EQ(w.find("OLD^DATA"), std::string::npos) << w;
    EXPECT_EQ(oldLog.find("NEW"), std::string::npos) << oldLog;
    EXPECT_EQ(newLog.find("OLD"), std::string::npos) << newLog;
    EXPECT_EQ(count(newLog, "AffectedSOPInstanceUID\t\"1.2.4\""), 1u) << newLog;
    EXPECT_NE(newLog.find("(0010,0010),PN,8,PatientName\t\"NEW^DATA\"\r\n"), std::string::npos) << newLog;
    EXPECT_EQ(patientName(out("1.2.4.dcm")), "NEW^DATA");
    EXPECT_FALSE(std::filesystem::exists(out("1.2.3.dcm")));
}

// Spoofed P-DATA-TF headers (04 00 00 00 FF FF) from 20,000 and from 100,000
// addresses, then a genuine C-STORE: within an address space of 1.5 GiB the
// genuine store is recorded and saved, no flood reaches the default bound on
// records, and each connection the larger flood holds more costs no more than
// the record cost that bound is made of (the memory budget over it).
TEST_F(Findings, SpoofedHeaderFloodLeavesRoomForTheGenuineStore) {
    const uint32_t sizes[] = {20000, 100000};
    long peakKb[2] = {0, 0};
    for (int i = 0; i < 2; ++i) {
        ReplaySetup setup;
        setup.addressSpaceMb = 1536;
        const ReplayRun run = replay(Synth::SpoofedHeaders, sizes[i], setup);
        ASSERT_EQ(problems(run), "") << sizes[i] << "\n" << run.result.err.substr(0, 4000);
        const std::string w = window();
        EXPECT_NE(w.find("Calling AET: GENUINE\r\n"), std::string::npos) << sizes[i];
        EXPECT_NE(w.find("(0010,0010),PN,8,PatientName\t\"DOE^JANE\"\r\n"), std::string::npos) << sizes[i];
        EXPECT_EQ(w.find("[Error] Faile to alloc memory!"), std::string::npos) << sizes[i];
        EXPECT_EQ(w.find("stream records is reached"), std::string::npos) << sizes[i];
        EXPECT_EQ(patientName(out("1.2.3.dcm")), "DOE^JANE") << sizes[i];
        EXPECT_NE(slurp(out(kStamp + "GENUINE_STORESCP.txt")).find("DOE^JANE"), std::string::npos) << sizes[i];
        peakKb[i] = run.result.maxRssKb;
        std::filesystem::remove_all(out(""));
    }
    // Under the sanitizers every record carries the sanitizer's red zones and
    // every freed block waits in the allocator's quarantine, up to 256 MiB,
    // before its memory is reused.
    const long slackKb = sanitized() ? 256 * 1024 : 0;
    const long extraConnections = sizes[1] - sizes[0];
    EXPECT_LE(peakKb[1] - peakKb[0], extraConnections * static_cast<long>(kRecordBytes) / 1024 + slackKb)
        << peakKb[0] << " kB, then " << peakKb[1] << " kB";
}

// A sender ends the pixel data of a store with a hidden P-DATA-TF pair or
// A-ASSOCIATE-RQ and forces a hole in the PDU that carries it, its header
// seen or in the hole, while the receiver's TCP waits for the bytes (and may
// have answered an earlier message, an echo, before the hole). Taken,
// the pair would be recorded and saved as a C-STORE of 6.6.6; the request
// would open a log of its own and read the next store as big endian, failing
// its data set. Neither is taken: the cut data set is named lost once, and the
// next store is recorded, saved and logged whole in the genuine association.
TEST_F(Findings, PdusHiddenInPixelDataBehindAForcedHoleAreNeverTaken) {
    const struct {
        const char* hidden;
        uint32_t count;
    } cases[] = {
        {"a P-DATA-TF pair behind the carrier's header", 0},
        {"a P-DATA-TF pair, the carrier's header in the hole", 1},
        {"an A-ASSOCIATE-RQ behind the carrier's header", 2},
        {"an A-ASSOCIATE-RQ, the carrier's header in the hole", 3},
        // The echo's answer is the other direction speaking before the hole;
        // the server's ACK still shows it waiting for the hole's bytes.
        {"a P-DATA-TF pair, the carrier's header in the hole, an echo answered before it", 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hidden);
        const ReplayRun run = replay(Synth::HiddenPdus, c.count);
        ASSERT_EQ(problems(run), "") << run.result.err.substr(0, 4000);
        const std::string w = window();
        EXPECT_EQ(w.find("FORGED"), std::string::npos) << w;
        EXPECT_EQ(w.find("6.6.6"), std::string::npos) << w;
        EXPECT_EQ(w.find("Failed to decode"), std::string::npos) << w;
        EXPECT_EQ(count(w, "PDATATF - C_STORE_RQ\r\n"), 2u) << w;
        EXPECT_EQ(count(w, " message lost: "), 1u) << w;
        EXPECT_EQ(count(w, " message lost: the data set of C_STORE_RQ (message ID 1)\r\n"), 1u) << w;
        EXPECT_NE(w.find("(0010,0010),PN,12,PatientName\t\"ROE^RICHARD \"\r\n"), std::string::npos) << w;
        std::vector<std::string> files;
        for (const auto& e : std::filesystem::directory_iterator(out(""))) files.push_back(e.path().filename());
        std::sort(files.begin(), files.end());
        EXPECT_EQ(files, (std::vector<std::string>{"1.2.4.dcm", kStamp + "GENUINE_STORESCP.txt"}));
        EXPECT_EQ(patientName(out("1.2.4.dcm")), "ROE^RICHARD");
        EXPECT_NE(slurp(out(kStamp + "GENUINE_STORESCP.txt")).find("ROE^RICHARD"), std::string::npos);
        std::filesystem::remove_all(out(""));
    }
}

}  // namespace
