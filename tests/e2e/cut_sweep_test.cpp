// Captures cut anywhere, options combined: every bundled capture is cut after
// frame after frame (every k-th for the long ones) and each cut is replayed
// with a table of option sets that meet at the end of a run (logs, saved
// files, a window file, the summary, JSON and the report). Each run must end
// with status 0, with no sanitizer report, and every log file written must
// end in a whole entry. In the sanitizer build the same test runs the
// instrumented host.
#include "run_util.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

constexpr size_t kMaxCutsPerCapture = 24;

const struct {
    const char* name;
    const char* options;
} kOptionSets[] = {
    {"logs", "--auto-log -C out"},
    {"everything", "--save-images --auto-log -C out --window window.txt --summary --json records.jsonl --report report"},
    {"simple storage summary", "--simple --record storage --no-window --summary -C out"},
    {"raw json", "--raw --window window.txt --json records.jsonl -C out"},
};

// A classic pcap file's global header and its records, as they lie.
struct PcapFile {
    std::string header;
    std::vector<std::string> records;
};

bool readPcap(const std::string& bytes, PcapFile& file) {
    if (bytes.size() < 24) return false;
    uint32_t magic;
    std::memcpy(&magic, bytes.data(), 4);
    if (magic != 0xa1b2c3d4 && magic != 0xa1b23c4d) return false;  // the bundled ones are little-endian
    file.header = bytes.substr(0, 24);
    size_t at = 24;
    while (at + 16 <= bytes.size()) {
        uint32_t captured;
        std::memcpy(&captured, bytes.data() + at + 8, 4);
        if (at + 16 + captured > bytes.size()) return false;
        file.records.push_back(bytes.substr(at, 16 + captured));
        at += 16 + captured;
    }
    return at == bytes.size();
}

std::vector<std::string> bundledCaptures() {
    std::vector<std::string> names;
    if (DIR* d = opendir((std::string(TRAWLEX_SOURCE_DIR) + "/tests/data/captures").c_str())) {
        while (dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            if (name.size() > 5 && name.compare(name.size() - 5, 5, ".pcap") == 0) names.push_back(name);
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> filesIn(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_type == DT_REG) names.push_back(e->d_name);
        closedir(d);
    }
    return names;
}

bool sanitizerSpoke(const std::string& err) {
    return err.find("Sanitizer") != std::string::npos || err.find("runtime error:") != std::string::npos;
}

class CutSweep : public testing::TestWithParam<std::string> {};

}  // namespace

TEST_P(CutSweep, EveryCutWithEveryOptionSetEndsCleanly) {
    const std::string dir = scratchDirectory("cut");
    // A pcapng capture is cut as the same frames written as pcap by tcpdump.
    const std::string plain = dir + "/whole.pcap";
    ASSERT_EQ(std::system(("tcpdump -r " + captureFile(GetParam()) + " -w " + plain + " 2>/dev/null").c_str()), 0);
    PcapFile capture;
    ASSERT_TRUE(readPcap(readWholeFile(plain), capture)) << GetParam();
    const size_t frames = capture.records.size();
    ASSERT_GT(frames, 1u);
    const size_t step = (frames - 1 + kMaxCutsPerCapture - 1) / kMaxCutsPerCapture;
    for (size_t cut = 1; cut < frames; cut += step) {
        std::string bytes = capture.header;
        for (size_t i = 0; i < cut; ++i) bytes += capture.records[i];
        const std::string cutFile = dir + "/cut.pcap";
        std::ofstream(cutFile, std::ios::binary) << bytes;
        for (const auto& set : kOptionSets) {
            SCOPED_TRACE(GetParam() + " cut after frame " + std::to_string(cut) + ", " + set.name);
            const std::string work = scratchDirectory("cutrun");
            const RunResult r = runIn(work, replayBinary(), std::string("--clock capture ") + set.options + " " + cutFile);
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_FALSE(sanitizerSpoke(r.err)) << r.err;
            for (const std::string& name : filesIn(work + "/out")) {
                if (name.size() < 4 || name.compare(name.size() - 4, 4, ".txt") != 0) continue;
                const std::string log = readWholeFile(work + "/out/" + name);
                EXPECT_TRUE(log.empty() || (log.size() >= 4 && log.compare(log.size() - 4, 4, "\r\n\r\n") == 0))
                    << name << " ends in the middle of an entry";
            }
            if (HasFailure()) return;
            std::system(("rm -rf " + work).c_str());
        }
    }
    std::system(("rm -rf " + dir).c_str());
}

INSTANTIATE_TEST_SUITE_P(Bundled, CutSweep, testing::ValuesIn(bundledCaptures()),
                         [](const testing::TestParamInfo<std::string>& info) {
                             std::string name = info.param.substr(0, info.param.size() - 5);
                             for (char& c : name)
                                 if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });

// A capture that ends inside a C-STORE's data set: the message is named once
// as cut off, in the window and in the log, and the summary and the JSON
// count it as a loss rather than a request that had no data set.
TEST(CaptureEnd, TheMessageTheEndCutIsNamedEverywhere) {
    PcapFile capture;
    ASSERT_TRUE(readPcap(readWholeFile(captureFile("store_large.pcap")), capture));
    const std::string dir = scratchDirectory("capture_end");
    std::string bytes = capture.header;
    for (size_t i = 0; i < 20; ++i) bytes += capture.records[i];  // the data set is still coming
    std::ofstream(dir + "/cut.pcap", std::ios::binary) << bytes;
    const RunResult r = runIn(dir, replayBinary(),
                              "--clock capture --auto-log -C out --window window.txt --summary --json records.jsonl cut.pcap");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string title =
        "127.0.0.1:39846 ---> 127.0.0.1:11112 message lost: the data set of C_STORE_RQ (message ID 1); the capture "
        "ended before its last fragment\r\n";
    const std::string window = readWholeFile(dir + "/window.txt");
    EXPECT_NE(window.find("] - Idx:18\n" + title.substr(0, title.size() - 2) + "\n"), std::string::npos) << window;
    EXPECT_EQ(window.find(title.substr(0, title.size() - 2), window.find(title.substr(0, title.size() - 2)) + 1),
              std::string::npos);
    const std::vector<std::string> logs = filesIn(dir + "/out");
    ASSERT_EQ(logs.size(), 1u);
    const std::string log = readWholeFile(dir + "/out/" + logs[0]);
    EXPECT_NE(log.find(title + "\r\n"), std::string::npos) << log;
    EXPECT_NE(r.out.find("Losses     requester: message lost: the data set of C_STORE_RQ (message ID 1)"),
              std::string::npos)
        << r.out;
    const std::string records = readWholeFile(dir + "/records.jsonl");
    EXPECT_NE(records.find("\"event\":\"loss\""), std::string::npos) << records;
    EXPECT_NE(records.find("\"lost\":\"message lost: the data set of C_STORE_RQ"), std::string::npos) << records;
}
