// Capture in, account out: every case under tests/data/golden is replayed with
// the capture clock and compared byte for byte with its checked-in window text
// and list of written files, and its association logs with those the window
// text implies (scripts/golden_logs.py) or, where a case keeps one, the log
// file itself. scripts/update-goldens.sh makes them.
#include "run_util.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

namespace {

std::string goldenRoot() { return std::string(TRAWLEX_SOURCE_DIR) + "/tests/data/golden"; }

std::vector<std::string> entries(const std::string& dir, bool directories) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            if (name == "." || name == "..") continue;
            const bool isDir = e->d_type == DT_DIR;
            if (isDir == directories) names.push_back(name);
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

class Golden : public testing::TestWithParam<std::string> {};

// Replays the case with the environment's additions env and compares.
void expectGolden(const std::string& name, const std::string& env) {
    const std::string dir = goldenRoot() + "/" + name;
    std::string args = readWholeFile(dir + "/replay.args");
    while (!args.empty() && (args.back() == '\n' || args.back() == '\r')) args.pop_back();
    const size_t space = args.find(' ');
    const std::string capture = args.substr(0, space);
    const std::string options = space == std::string::npos ? "" : args.substr(space + 1);
    const std::string work = scratchDirectory("golden");
    const RunResult r = replay("--raw --clock capture -C " + work + "/out --window " + work + "/window.txt " + options +
                                   " " + captureFile(capture),
                               env);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(readWholeFile(work + "/window.txt"), readWholeFile(dir + "/window.txt")) << "window text of " << name;
    std::string written;
    for (const std::string& file : entries(work + "/out", false)) written += file + "\n";
    EXPECT_EQ(written, readWholeFile(dir + "/files.txt")) << "files written for " << name;
    // Each association log against its golden: the kept log_NAME where there
    // is one, else what the golden window text says the log holds.
    const std::string derived = work + "/derived";
    mkdir(derived.c_str(), 0755);
    const RunResult d = runIn(work, "python3", std::string(TRAWLEX_SOURCE_DIR) + "/scripts/golden_logs.py " + dir +
                                                   "/window.txt out " + derived);
    ASSERT_EQ(d.status, 0) << d.err;
    for (const std::string& file : entries(work + "/out", false)) {
        if (file.size() < 4 || file.compare(file.size() - 4, 4, ".txt") != 0) continue;
        const std::string kept = dir + "/log_" + file;
        const std::string golden = access(kept.c_str(), F_OK) == 0 ? kept : derived + "/" + file;
        EXPECT_EQ(readWholeFile(work + "/out/" + file), readWholeFile(golden)) << file << " of " << name;
    }
}

}  // namespace

TEST_P(Golden, AccountIsByteForByteTheGolden) { expectGolden(GetParam(), "LC_ALL=C"); }

// The plug-in's numbers never take the decimal point or grouping of the locale
// the host runs in.
TEST_P(Golden, AccountIsTheGoldenInAGermanLocale) {
    const std::string reason = localeUnavailable("de_DE", "UTF-8");
    if (!reason.empty()) GTEST_SKIP() << reason;
    expectGolden(GetParam(), "LC_ALL=de_DE.UTF-8");
}

INSTANTIATE_TEST_SUITE_P(Captures, Golden, testing::ValuesIn(entries(goldenRoot(), true)),
                         [](const testing::TestParamInfo<std::string>& info) { return info.param; });
