// Floods of tiny pieces: the work grows with the number of pieces, not with
// its square. Each flood is replayed at two sizes, ten times apart; the larger
// may take its tenfold share with a wide margin, but not a hundredfold.
#include "tests/hostile/capture_mutator.h"
#include "tests/hostile/run_child.h"

#include <gtest/gtest.h>

#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

namespace {

using namespace hostile;

// Writes the synthesized capture from a child process; true when it did.
bool writeCaptureApart(const std::string& file, Synth kind, uint32_t count) {
    const pid_t pid = fork();
    if (pid == 0) {
        std::string error;
        _exit(writeCapture(file, synthesize(kind, count), error) ? 0 : 1);
    }
    int status = 0;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

struct Flood {
    const char* name;
    Synth kind;
    uint32_t large;
};
const Flood kFloods[] = {
    {"one-byte segments", Synth::OneByteSegments, 100000},
    {"one-byte PDVs", Synth::TinyPdvs, 50000},
    {"tiny PDUs packed in full segments", Synth::TinyPdus, 50000},
    {"empty elements", Synth::TinyElements, 50000},
};

double replaySeconds(const std::string& work, const std::string& tag, Synth kind, uint32_t count, std::string& why) {
    std::string error;
    const std::string file = work + "/" + tag + ".pcap";
    if (!writeCapture(file, synthesize(kind, count), error)) {
        why = error;
        return -1;
    }
    const ReplayRun run = replayInto(work + "/runs", tag, {file}, work + "/" + tag + ".window");
    why = problems(run);
    return run.result.cpuSeconds;
}

TEST(Floods, WorkGrowsLinearly) {
    const std::string work = scratchDirectory("hostile_floods");
    ASSERT_FALSE(work.empty());
    std::filesystem::create_directory(work + "/runs");
    // Start-up and sanitizer bookkeeping are a constant the margin absorbs.
    const double slack = sanitized() ? 4.0 : 1.0;
    for (const Flood& f : kFloods) {
        std::string why;
        const double small = replaySeconds(work, "small", f.kind, f.large / 10, why);
        ASSERT_TRUE(why.empty()) << f.name << " (" << f.large / 10 << "): " << why;
        const double large = replaySeconds(work, "large", f.kind, f.large, why);
        ASSERT_TRUE(why.empty()) << f.name << " (" << f.large << "): " << why;
        EXPECT_LE(large, 25 * small + slack) << f.name << ": " << small << " s for " << f.large / 10 << ", " << large
                                             << " s for " << f.large;
        std::filesystem::remove_all(work + "/runs/small");
        std::filesystem::remove_all(work + "/runs/large");
    }
    std::filesystem::remove_all(work);
}

// Sequences nested far deeper than any real data set are refused, and the
// account says so; element lengths near 4 GiB end in a decoding failure, not
// in an allocation of that size.
TEST(Floods, DeepNestingAndHugeLengths) {
    const std::string work = scratchDirectory("hostile_deep");
    ASSERT_FALSE(work.empty());
    std::filesystem::create_directory(work + "/runs");
    struct Case {
        Synth kind;
        uint32_t count;
        const char* account;
    } cases[] = {
        {Synth::DeepNesting, 300, "Failed to decode DataSet: 7!"},
        {Synth::DeepNesting, 30000, "Failed to decode DataSet: 7!"},
        {Synth::HugeElement, 10, "Failed to decode DataSet: "},
    };
    for (const Case& c : cases) {
        std::string error;
        const std::string file = work + "/in.pcap";
        ASSERT_TRUE(writeCapture(file, synthesize(c.kind, c.count), error)) << error;
        const ReplayRun run = replayInto(work + "/runs", "out", {file}, work + "/window.txt");
        const std::string p = problems(run);
        EXPECT_TRUE(p.empty()) << c.count << ": " << p << "\n" << run.result.err.substr(0, 4000);
        EXPECT_NE(slurp(work + "/window.txt").find(c.account), std::string::npos) << c.count;
        std::filesystem::remove_all(work + "/runs/out");
    }
    std::filesystem::remove_all(work);
}

// A data set of 1 MiB and of 4 MiB, each sent in one-byte PDVs: the peak
// memory grows by at most twice the growth of the message.
TEST(Floods, OneBytePdvsCostAtMostTwiceTheMessage) {
    const std::string work = scratchDirectory("hostile_pdvmemory");
    ASSERT_FALSE(work.empty());
    std::filesystem::create_directory(work + "/runs");
    const uint32_t sizes[] = {1u << 20, 4u << 20};
    long peakKb[2] = {0, 0};
    for (int i = 0; i < 2; ++i) {
        std::string error;
        const std::string file = work + "/in.pcap";
        // Made in a process of its own: the replay's peak counts what this
        // process holds when it forks, and the capture is larger than the
        // growth measured.
        ASSERT_TRUE(writeCaptureApart(file, Synth::TinyPdvs, sizes[i]));
        const ReplayRun run = replayInto(work + "/runs", "out", {file}, work + "/window.txt");
        ASSERT_EQ(problems(run), "") << sizes[i] << "\n" << run.result.err.substr(0, 4000);
        peakKb[i] = run.result.maxRssKb;
        std::filesystem::remove_all(work + "/runs/out");
    }
    // Start-up and the sanitizers' own bookkeeping are a margin of 8 MiB.
    const long messageGrowthKb = static_cast<long>(sizes[1] - sizes[0]) / 1024;
    EXPECT_LE(peakKb[1] - peakKb[0], 2 * messageGrowthKb + 8 * 1024) << peakKb[0] << " kB, then " << peakKb[1] << " kB";
    std::filesystem::remove_all(work);
}

// 3,000,000 empty PDUs, cut into segments of 16,200 and of 64,800 bytes: the
// same bytes cost about the same work whatever the segments.
TEST(Floods, SegmentSizeDoesNotMultiplyTheWork) {
    const std::string work = scratchDirectory("hostile_segments");
    ASSERT_FALSE(work.empty());
    std::filesystem::create_directory(work + "/runs");
    const uint32_t segments[] = {16200, 64800};
    double seconds[2] = {0, 0};
    for (int i = 0; i < 2; ++i) {
        std::string error;
        const std::string file = work + "/in.pcap";
        ASSERT_TRUE(writeCapture(file, synthesize(Synth::EmptyPdus, 3000000, segments[i]), error)) << error;
        const ReplayRun run = replayInto(work + "/runs", "out", {file}, work + "/window.txt");
        ASSERT_EQ(problems(run), "") << segments[i] << "\n" << run.result.err.substr(0, 4000);
        EXPECT_NE(slurp(work + "/window.txt").find("DOE^JANE"), std::string::npos) << segments[i];
        seconds[i] = run.result.cpuSeconds;
        std::filesystem::remove_all(work + "/runs/out");
    }
    const double slack = sanitized() ? 1.5 : 0.3;
    EXPECT_LE(seconds[1], 1.5 * seconds[0] + slack) << seconds[0] << " s, then " << seconds[1] << " s";
    std::filesystem::remove_all(work);
}

}  // namespace

namespace {

// Connections that end by RST, each with a segment still held behind a hole:
// ten times as many leave the peak memory where it was. (A child's peak
// counts the parent's memory at the fork: what writing the captures took is
// given back first, and under the sanitizers, whose allocators keep it, the
// peaks are not compared.)
TEST(Floods, ResetConnectionsLeaveNothingBehind) {
    const std::string work = scratchDirectory("hostile_resets");
    ASSERT_FALSE(work.empty());
    std::filesystem::create_directory(work + "/runs");
    const uint32_t counts[2] = {10000, 100000};
    std::string files[2];
    for (int i = 0; i < 2; ++i) {
        std::string error;
        files[i] = work + "/resets" + std::to_string(i) + ".pcap";
        ASSERT_TRUE(writeCapture(files[i], synthesize(Synth::ResetConnections, counts[i]), error)) << error;
    }
    malloc_trim(0);
    long peak[2] = {0, 0};
    for (int i = 0; i < 2; ++i) {
        // Not recorded, so that no association opens a log file.
        ReplaySetup setup;
        setup.extra = {"--record", "print"};
        const ReplayRun run = replayInto(work + "/runs", "r" + std::to_string(i), {files[i]}, work + "/window.txt", setup);
        ASSERT_EQ(problems(run), "") << counts[i] << " connections";
        peak[i] = run.result.maxRssKb;
    }
    // Records kept until the end take some 60 MB for 90,000 more connections.
    if (!sanitized()) {
        EXPECT_LE(peak[1], peak[0] + 8 * 1024) << peak[0] << " kB for " << counts[0] << ", " << peak[1] << " kB for "
                                               << counts[1];
    }
    std::filesystem::remove_all(work);
}

}  // namespace
