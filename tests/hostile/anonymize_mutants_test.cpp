// Mutated real captures through trawlex-anonymize: every run ends with 0 or
// one line and 1, without a sanitizer report, and a capture whose patient
// names are still whole in its bytes never shows them in the output.
#include "tests/hostile/capture_mutator.h"
#include "tests/hostile/run_child.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

namespace {

using namespace hostile;

const char* const kCaptures[] = {"store_two.pcap",    "store_explicit_be.pcap", "store_jpeg.pcap", "find_worklist.pcap",
                                 "move.pcap",         "print.pcap",             "two_assoc.pcap",  "net_jitter.pcap",
                                 "store_rle.pcap",    "store_compressed.pcap",  "mixed.pcap"};
const char* const kNames[] = {"DOE^JANE", "ROE^RICHARD", "PAT0001", "PAT0002", "HOUSE^GREGORY"};

TEST(AnonymizeMutants, NeverCrashNeverLeak) {
    const std::string work = scratchDirectory("hostile_anon_mutants");
    std::ofstream(work + "/key") << "mutant key";
    for (unsigned seed = 1; seed <= 160; ++seed) {
        const std::string source = kCaptures[seed % (sizeof kCaptures / sizeof kCaptures[0])];
        Capture capture;
        std::string error;
        ASSERT_TRUE(readCapture(captureFile(source), capture, error)) << error;
        std::string what;
        mutate(capture, seed, what);
        const std::string mutant = work + "/mutant.pcap", out = work + "/out.pcap";
        ASSERT_TRUE(writeCapture(mutant, capture, error)) << error;
        std::filesystem::remove(out);
        // Every fourth run with the options that reach further: blank frames
        // from the mutant's image attributes, AE titles, addresses, descriptors.
        std::vector<std::string> argv = {binDir() + "/trawlex-anonymize", "--key", work + "/key", mutant, out};
        if (seed % 4 == 0) argv.insert(argv.begin() + 1, {"--blank-pixels", "--ae", "--addresses", "--clean-descriptors"});
        const ChildResult r = runChild(argv, work, work + "/stdout", work + "/stderr", 120);
        const std::string context = "seed " + std::to_string(seed) + " (" + source + ": " + what + ")";
        ASSERT_TRUE(r.exited && (r.status == 0 || r.status == 1)) << context << "\n" << r.err.substr(0, 4000);
        ASSERT_FALSE(hasSanitizerReport(r.err)) << context << "\n" << r.err.substr(0, 4000);
        if (r.status != 0) {
            EXPECT_FALSE(std::filesystem::exists(out)) << context;
            continue;
        }
        // A mutation that moved a name's element header may turn it into another
        // element's value; a name the mutant kept whole must be gone.
        const std::string in = slurp(mutant), written = slurp(out);
        for (const char* name : kNames) {
            const std::string value(name);
            const size_t at = in.find(value);
            if (at == std::string::npos || at < 8) continue;
            const bool headerIntact = in[at - 8] == 0x10 && in[at - 7] == 0x00;
            if (headerIntact) {
                EXPECT_EQ(written.find(value), std::string::npos) << context << ": " << name;
            }
        }
    }
    std::filesystem::remove_all(work);
}

// A value repeated in a retransmission is the classic leak: duplicated,
// reordered and resplit segments carry no original name into the output.
TEST(AnonymizeMutants, RetransmittedValuesAreRewrittenInEveryCopy) {
    const std::string work = scratchDirectory("hostile_anon_faults");
    std::ofstream(work + "/key") << "fault key";
    const TcpFault faults[] = {TcpFault::Duplicate, TcpFault::Reorder, TcpFault::Split};
    for (const char* source : {"store_two.pcap", "find_worklist.pcap", "two_assoc.pcap"}) {
        for (unsigned seed = 1; seed <= 12; ++seed) {
            Capture capture;
            std::string error, what;
            ASSERT_TRUE(readCapture(captureFile(source), capture, error)) << error;
            injectTcpFault(capture, faults[seed % 3], seed, what);
            injectTcpFault(capture, faults[(seed + 1) % 3], seed + 100, what);
            // The frames that carry a name, sent again: once right behind the
            // next frame, once at the very end.
            for (size_t i = capture.frames.size(); i-- > 0;) {
                const Bytes& b = capture.frames[i].bytes;
                const std::string bytes(b.begin(), b.end());
                bool named = false;
                for (const char* name : kNames) named = named || bytes.find(name) != std::string::npos;
                if (!named) continue;
                const Frame copy = capture.frames[i];
                capture.frames.push_back(copy);
                capture.frames.insert(capture.frames.begin() + static_cast<long>(std::min(i + 2, capture.frames.size())), copy);
                what += " resent frame " + std::to_string(i + 1);
            }
            const std::string faulty = work + "/faulty.pcap", out = work + "/out.pcap";
            ASSERT_TRUE(writeCapture(faulty, capture, error)) << error;
            const ChildResult r = runChild({binDir() + "/trawlex-anonymize", "--key", work + "/key", faulty, out}, work,
                                           work + "/stdout", work + "/stderr", 120);
            const std::string context = std::string(source) + " seed " + std::to_string(seed) + " (" + what + ")";
            ASSERT_TRUE(r.exited && r.status == 0) << context << "\n" << r.err;
            const std::string written = slurp(out);
            for (const char* name : kNames) EXPECT_EQ(written.find(name), std::string::npos) << context << ": " << name;
        }
    }
    std::filesystem::remove_all(work);
}

// What a receiving TCP does not take (a segment beyond the window, one with a
// wrong checksum, an urgent byte, SYNs inside the connection), synthesized:
// the replay of the output has the same entries but for the values, and no
// name, genuine or forged into the bytes not taken, is left in it.
TEST(AnonymizeMutants, BytesTheReceiverDoesNotTakeAreFollowedAsThePluginDoes) {
    const std::string work = scratchDirectory("hostile_anon_synth");
    std::ofstream(work + "/key") << "synth key";
    const std::pair<Synth, uint32_t> cases[] = {
        {Synth::SynAhead, 1},   {Synth::SynBehind, 1},  {Synth::AheadOfWindow, 1},     {Synth::BadChecksum, 1},
        {Synth::UrgentByte, 1}, {Synth::ClosesOutOfWindow, 1}, {Synth::PendingSynFlood, 30}, {Synth::HiddenPdus, 0},
        {Synth::HiddenPdus, 6}, {Synth::SameUidTwice, 1},
    };
    const char* const names[] = {"DOE^JANE", "ROE^RICHARD", "EVIL^EVE", "EVIL^FORGED"};
    auto lines = [](const std::string& text) {
        std::vector<std::string> out;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    };
    for (const auto& c : cases) {
        const std::string context = "synth " + std::to_string(static_cast<int>(c.first)) + " " + std::to_string(c.second);
        std::string error;
        const std::string input = work + "/in.pcap";
        ASSERT_TRUE(writeCapture(input, synthesize(c.first, c.second), error)) << error;
        const std::string anon = binDir() + "/trawlex-anonymize", replay = binDir() + "/trawlex-replay";
        ChildResult r = runChild({anon, "--key", work + "/key", "--unknown", "keep", input, work + "/kept.pcap"}, work,
                                 work + "/stdout", work + "/stderr", 120);
        ASSERT_TRUE(r.exited && r.status == 0) << context << "\n" << r.err;
        if (r.err.find("not followed") == std::string::npos) {
            // Every connection followed: nothing of them is kept unchecked.
            const std::string kept = slurp(work + "/kept.pcap");
            for (const char* name : names) EXPECT_EQ(kept.find(name), std::string::npos) << context << ": " << name;
        }
        runChild({replay, input}, work, work + "/before.txt", work + "/replay.err", 120);
        runChild({replay, work + "/kept.pcap"}, work, work + "/after.txt", work + "/replay.err", 120);
        const std::vector<std::string> was = lines(slurp(work + "/before.txt")), is = lines(slurp(work + "/after.txt"));
        ASSERT_EQ(was.size(), is.size()) << context;
        for (size_t i = 0; i < was.size(); ++i) {
            if (was[i] == is[i]) continue;
            // Only a dump line's value differs.
            EXPECT_EQ(was[i].substr(0, was[i].find('\t')), is[i].substr(0, is[i].find('\t'))) << context;
            EXPECT_NE(was[i].find('\t'), std::string::npos) << context << ": " << was[i];
        }
        r = runChild({anon, "--key", work + "/key", input, work + "/out.pcap"}, work, work + "/stdout", work + "/stderr",
                     120);
        ASSERT_TRUE(r.exited && r.status == 0) << context << "\n" << r.err;
        const std::string written = slurp(work + "/out.pcap");
        for (const char* name : names) EXPECT_EQ(written.find(name), std::string::npos) << context << ": " << name;
    }
    std::filesystem::remove_all(work);
}

}  // namespace
