// Mutated real captures and synthesized floods through the real replay host
// with images saved and association logs written: every run ends normally
// within its time limit, without a sanitizer report, within bounded memory,
// and writes nothing but plain files directly in its -C directory.
#include "tests/hostile/capture_mutator.h"
#include "tests/hostile/run_child.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>

namespace {

using namespace hostile;

// The small real captures; each mutant starts from one of them.
const char* const kCaptures[] = {
    "echo.pcap",        "store_two.pcap",  "reject.pcap",       "abort.pcap",        "store_implicit.pcap",
    "store_explicit_le.pcap", "store_explicit_be.pcap", "store_jpeg.pcap", "store_rle.pcap", "find_worklist.pcap",
    "find_study.pcap",  "move.pcap",       "get.pcap",          "services.pcap",     "two_assoc.pcap",
    "print.pcap",       "mixed.pcap",
};
constexpr size_t kCaptureCount = sizeof kCaptures / sizeof kCaptures[0];

constexpr unsigned kShards = 8;
constexpr unsigned kMutantsPerShard = 150;  // 1200 in all
class MutantShard : public ::testing::TestWithParam<unsigned> {};

TEST_P(MutantShard, ReplaysClean) {
    const std::string work = scratchDirectory("hostile_mutants");
    ASSERT_FALSE(work.empty());
    const std::string parent = work + "/runs";
    std::filesystem::create_directory(parent);
    unsigned failures = 0;
    for (unsigned i = 0; i < kMutantsPerShard; ++i) {
        const unsigned seed = GetParam() * kMutantsPerShard + i + 1;
        const std::string source = kCaptures[seed % kCaptureCount];
        Capture capture;
        std::string error;
        ASSERT_TRUE(readCapture(captureFile(source), capture, error)) << error;
        std::string what;
        mutate(capture, seed, what);
        const std::string mutant = work + "/mutant_" + std::to_string(seed) + ".pcap";
        ASSERT_TRUE(writeCapture(mutant, capture, error)) << error;
        const std::string name = "out_" + std::to_string(seed);
        const ReplayRun run = replayInto(parent, name, {mutant}, work + "/window.txt");
        const std::string p = problems(run);
        if (!p.empty()) {
            ++failures;
            ADD_FAILURE() << "seed " << seed << " (" << source << ": " << what << "), kept as " << mutant << ": " << p
                          << "\n" << run.result.err.substr(0, 4000);
            continue;
        }
        std::filesystem::remove_all(parent + "/" + name);
        std::filesystem::remove(mutant);
    }
    if (failures == 0) std::filesystem::remove_all(work);
}

INSTANTIATE_TEST_SUITE_P(Hostile, MutantShard, ::testing::Range(0u, kShards));

std::string readAll(const std::string& path) {
    std::string out;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        char buf[65536];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
        std::fclose(f);
    }
    return out;
}

// The saved images of a run, by name, with their bytes.
std::map<std::string, std::string> savedImages(const std::string& dir) {
    std::map<std::string, std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".dcm") == 0) out[name] = readAll(e.path().string());
    }
    return out;
}

size_t countOf(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// A duplicated, a reordered or a split segment loses nothing: the same stores
// are recorded, the same files saved byte for byte, and no gap is declared.
TEST(TcpFaults, AreRecovered) {
    const std::string work = scratchDirectory("hostile_tcpfaults");
    ASSERT_FALSE(work.empty());
    const std::string parent = work + "/runs";
    std::filesystem::create_directory(parent);
    const char* const sources[] = {"store_two.pcap", "store_jpeg.pcap", "store_pdu16k.pcap", "net_clean.pcap"};
    const TcpFault faults[] = {TcpFault::Duplicate, TcpFault::Reorder, TcpFault::Split};
    unsigned failures = 0;
    for (const char* source : sources) {
        const ReplayRun clean = replayInto(parent, std::string("clean_") + source, {captureFile(source)},
                                           work + "/clean.txt");
        ASSERT_EQ(problems(clean), "") << source;
        const std::string cleanWindow = readAll(work + "/clean.txt");
        const auto cleanImages = savedImages(parent + "/clean_" + source);
        ASSERT_FALSE(cleanImages.empty()) << source;
        for (const TcpFault fault : faults) {
            for (uint64_t seed = 1; seed <= 6; ++seed) {
                Capture capture;
                std::string error, what;
                ASSERT_TRUE(readCapture(captureFile(source), capture, error)) << error;
                injectTcpFault(capture, fault, seed * 7919, what);
                const std::string mutant = work + "/fault.pcap";
                ASSERT_TRUE(writeCapture(mutant, capture, error)) << error;
                const std::string name = "fault";
                const ReplayRun run = replayInto(parent, name, {mutant}, work + "/window.txt");
                const std::string window = readAll(work + "/window.txt");
                const bool same = problems(run).empty() && savedImages(parent + "/" + name) == cleanImages &&
                                  countOf(window, "PDATATF - ") == countOf(cleanWindow, "PDATATF - ") &&
                                  window.find("TCP gap") == std::string::npos;
                if (!same) {
                    ++failures;
                    ADD_FAILURE() << source << " with " << what << "(seed " << seed * 7919 << "): " << problems(run)
                                  << "\n" << window.substr(0, 3000);
                }
                std::filesystem::remove_all(parent + "/" + name);
            }
        }
    }
    if (failures == 0) std::filesystem::remove_all(work);
}

// A segment the capture never got: the account names the gap, the message it
// cut is not saved, and every other store is saved as without the fault.
TEST(TcpFaults, ALostSegmentCostsOneMessageAndIsNamed) {
    const std::string work = scratchDirectory("hostile_tcplost");
    ASSERT_FALSE(work.empty());
    const std::string parent = work + "/runs";
    std::filesystem::create_directory(parent);
    const ReplayRun clean = replayInto(parent, "clean", {captureFile("net_clean.pcap")}, work + "/clean.txt");
    ASSERT_EQ(problems(clean), "");
    const auto cleanImages = savedImages(parent + "/clean");
    ASSERT_EQ(cleanImages.size(), 6u);
    unsigned failures = 0;
    for (uint64_t seed = 1; seed <= 16; ++seed) {
        Capture capture;
        std::string error, what;
        ASSERT_TRUE(readCapture(captureFile("net_clean.pcap"), capture, error)) << error;
        injectTcpFault(capture, TcpFault::Drop, seed * 104729, what);
        const std::string mutant = work + "/lost.pcap";
        ASSERT_TRUE(writeCapture(mutant, capture, error)) << error;
        const ReplayRun run = replayInto(parent, "lost", {mutant}, work + "/window.txt");
        const std::string window = readAll(work + "/window.txt");
        const auto images = savedImages(parent + "/lost");
        bool sound = problems(run).empty() && images.size() + 1 >= cleanImages.size() &&
                     window.find("TCP gap: ") != std::string::npos;
        for (const auto& image : images) {
            auto it = cleanImages.find(image.first);
            sound = sound && it != cleanImages.end() && it->second == image.second;
        }
        if (!sound) {
            ++failures;
            ADD_FAILURE() << "net_clean with " << what << "(seed " << seed * 104729 << "): " << problems(run) << ", "
                          << images.size() << " images\n" << window.substr(0, 3000);
        }
        std::filesystem::remove_all(parent + "/lost");
    }
    if (failures == 0) std::filesystem::remove_all(work);
}

// The mutator is a function of its seed.
TEST(Mutator, SameSeedSameCapture) {
    Capture a, b;
    std::string error, whatA, whatB;
    ASSERT_TRUE(readCapture(captureFile("store_two.pcap"), a, error)) << error;
    b = a;
    const size_t frames = a.frames.size();
    mutate(a, 77, whatA);
    mutate(b, 77, whatB);
    EXPECT_EQ(whatA, whatB);
    ASSERT_EQ(a.frames.size(), b.frames.size());
    for (size_t i = 0; i < a.frames.size(); ++i) EXPECT_EQ(a.frames[i].bytes, b.frames[i].bytes) << i;
    // Over many seeds every kind of change occurs.
    std::string all;
    for (uint64_t seed = 1; seed < 3000; ++seed) {
        Capture c;
        ASSERT_TRUE(readCapture(captureFile("store_two.pcap"), c, error));
        mutate(c, seed, all);
    }
    for (const char* kind : {"flip-payload", "flip-frame", "truncate-frame", "ip-length", "drop-segment",
                             "duplicate-segment", "reorder-segments", "split-segment", "insert-bytes", "cut-bytes",
                             "pdu-type", "pdu-length=4294967295", "pdu-length=65536", "item-length=65535",
                             "item-length=0", "pdv-length=", "element-length=2164260863"})
        EXPECT_NE(all.find(kind), std::string::npos) << kind;
    EXPECT_GT(frames, 0u);
}

// Several mutants in one run are one capture to the plug-in: records of one
// file meet the leftovers of the one before.
TEST(MutantBatch, ManyFilesInOneRun) {
    const std::string work = scratchDirectory("hostile_batch");
    const std::string parent = work + "/runs";
    std::filesystem::create_directory(parent);
    std::vector<std::string> files;
    for (unsigned seed = 5001; seed < 5061; ++seed) {
        Capture capture;
        std::string error, what;
        ASSERT_TRUE(readCapture(captureFile(kCaptures[seed % kCaptureCount]), capture, error));
        mutate(capture, seed, what);
        files.push_back(work + "/m" + std::to_string(seed) + ".pcap");
        ASSERT_TRUE(writeCapture(files.back(), capture, error)) << error;
    }
    const ReplayRun run = replayInto(parent, "out", files, work + "/window.txt");
    const std::string p = problems(run);
    EXPECT_TRUE(p.empty()) << p << "\n" << run.result.err.substr(0, 4000);
    if (p.empty()) std::filesystem::remove_all(work);
}

}  // namespace
