// Mutated real captures through trawlex-anonymize: every run ends with 0 or
// one line and 1, without a sanitizer report, and a capture whose patient
// names are still whole in its bytes never shows them in the output.
#include "tests/hostile/capture_mutator.h"
#include "tests/hostile/run_child.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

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

}  // namespace
