// --jobs N hands each connection to one of N worker processes: what the run
// leaves (window text, standard error, association logs, saved files, the
// summary and the JSON) is byte for byte a single run's on every bundled
// capture, however the connections fall on the workers.
#include "run_util.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <map>
#include <vector>

namespace {

std::string capturesRoot() { return std::string(TRAWLEX_SOURCE_DIR) + "/tests/data/captures"; }

bool endsWith(const std::string& s, const std::string& end) {
    return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

std::vector<std::string> bundledCaptures() {
    std::vector<std::string> names;
    if (DIR* d = opendir(capturesRoot().c_str())) {
        while (dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            if (endsWith(name, ".pcap") || endsWith(name, ".pcapng")) names.push_back(name);
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Every file in dir by name, with its bytes; a directory (a worker's left behind) as "<directory>".
std::map<std::string, std::string> filesIn(const std::string& dir) {
    std::map<std::string, std::string> files;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            if (name == "." || name == "..") continue;
            files[name] = e->d_type == DT_DIR ? "<directory>" : readWholeFile(dir + "/" + name);
        }
        closedir(d);
    }
    return files;
}

struct RunOutputs {
    int status;
    std::map<std::string, std::string> files;  // run.stdout and run.stderr among them
};

// Replays the captures (paths) in a fresh directory.
RunOutputs replayIn(const std::string& options, const std::string& captures) {
    const std::string dir = scratchDirectory("jobs");
    const RunResult r = runIn(dir, replayBinary(),
                              "--clock capture --save-images --auto-log --summary --json run.json " + options + " " +
                                  captures);
    return RunOutputs{r.status, filesIn(dir)};
}

std::vector<std::string> names(const std::map<std::string, std::string>& files) {
    std::vector<std::string> out;
    for (const auto& f : files) out.push_back(f.first);
    return out;
}

class Jobs : public testing::TestWithParam<std::string> {};

TEST_P(Jobs, OutputsAreASingleRunsByteForByte) {
    const RunOutputs single = replayIn("", captureFile(GetParam()));
    for (const char* jobs : {"1", "3", "8"}) {
        const RunOutputs parallel = replayIn(std::string("--jobs ") + jobs, captureFile(GetParam()));
        EXPECT_EQ(parallel.status, single.status) << "--jobs " << jobs;
        ASSERT_EQ(names(parallel.files), names(single.files)) << "--jobs " << jobs;
        for (const auto& f : single.files)
            EXPECT_TRUE(parallel.files.at(f.first) == f.second) << f.first << " differs with --jobs " << jobs;
    }
}

INSTANTIATE_TEST_SUITE_P(Captures, Jobs, testing::ValuesIn(bundledCaptures()),
                         [](const testing::TestParamInfo<std::string>& info) {
                             std::string name = info.param;
                             for (char& c : name)
                                 if (c == '.') c = '_';
                             return name;
                         });

// Several captures replayed as one (their frame numbers start again in each)
// go to the workers in one sequence; the packets handed over are written by
// the host as a single run writes them.
TEST(JobsCaptures, SeveralCapturesAndThePacketsHandedOverAreASingleRunsToo) {
    std::string captures;
    for (const char* name : {"services.pcap", "mixed.pcap", "two_links.pcapng", "store_two.pcapng"})
        captures += " " + captureFile(name);
    const RunOutputs single = replayIn("--write-packets packets.bin", captures);
    ASSERT_EQ(single.status, 0) << single.files.at("run.stderr");
    const RunOutputs parallel = replayIn("--jobs 3 --write-packets packets.bin", captures);
    EXPECT_EQ(parallel.status, single.status);
    ASSERT_EQ(names(parallel.files), names(single.files));
    for (const auto& f : single.files)
        EXPECT_TRUE(parallel.files.at(f.first) == f.second) << f.first << " differs with --jobs 3";
}

// The first frames of each capture, taken in turn (one of each, then the
// next of each ...), at one microsecond after another: every association is
// still open when the capture ends, so each worker's plug-in writes what the
// end cut off. Captures of one link type, whose file header is the first's.
void interleave(const std::vector<std::pair<std::string, size_t>>& parts, const std::string& out) {
    std::vector<std::vector<std::string>> frames;
    std::string header;
    for (const auto& part : parts) {
        const std::string bytes = readWholeFile(captureFile(part.first));
        ASSERT_GE(bytes.size(), 24u) << part.first;
        if (header.empty()) header = bytes.substr(0, 24);
        frames.emplace_back();
        for (size_t at = 24; at + 16 <= bytes.size() && frames.back().size() < part.second;) {
            uint32_t caplen;
            std::memcpy(&caplen, bytes.data() + at + 8, 4);
            ASSERT_LE(at + 16 + caplen, bytes.size()) << part.first;
            frames.back().push_back(bytes.substr(at, 16 + caplen));
            at += 16 + caplen;
        }
    }
    std::string file = header;
    uint32_t micros = 0;
    for (size_t i = 0;; ++i) {
        bool any = false;
        for (const auto& f : frames) {
            if (i >= f.size()) continue;
            any = true;
            std::string frame = f[i];
            const uint32_t seconds = 1767000000 + micros / 1000000, us = micros % 1000000;
            ++micros;
            std::memcpy(&frame[0], &seconds, 4);
            std::memcpy(&frame[4], &us, 4);
            file += frame;
        }
        if (!any) break;
    }
    std::ofstream(out, std::ios::binary) << file;
}

// The end of the capture runs the plug-in's stream table in its order, which
// the merge keeps across the workers' plug-ins.
TEST(JobsEnd, WhatTheEndCutOffIsInASingleRunsOrder) {
    const std::string dir = scratchDirectory("jobs_end");
    interleave({{"store_large.pcap", 20}, {"store_two.pcap", 16}, {"move.pcap", 20}, {"get.pcap", 15},
                {"store_rle.pcap", 12}},
               dir + "/cut.pcap");
    const auto replayCut = [&](const std::string& jobs) {
        const std::string work = scratchDirectory("jobs_end");
        const RunResult r = runIn(work, replayBinary(), "--clock capture --auto-log " + jobs + " " + dir + "/cut.pcap");
        return RunOutputs{r.status, filesIn(work)};
    };
    const RunOutputs single = replayCut("");
    const std::string& window = single.files.at("run.stdout");
    size_t ended = 0;
    for (size_t at = 0; (at = window.find("the capture ended", at)) != std::string::npos; ++at) ++ended;
    ASSERT_GE(ended, 3u) << window;
    for (const char* jobs : {"--jobs 3", "--jobs 8"}) {
        const RunOutputs parallel = replayCut(jobs);
        EXPECT_EQ(parallel.status, single.status) << jobs;
        ASSERT_EQ(names(parallel.files), names(single.files)) << jobs;
        for (const auto& f : single.files)
            EXPECT_TRUE(parallel.files.at(f.first) == f.second) << f.first << " differs with " << jobs;
    }
}

// A worker that dies is named with its signal and the run fails, but what the
// others wrote is merged and written all the same. The test plug-in writes a
// line per packet and dies on the packet TRAWLEX_TEST_DIE_AT names; two_assoc's
// two connections fall on the two workers.
TEST(JobsWorkerDeath, TheWorkerIsNamedAndTheOthersAccountsAreWritten) {
    const std::string args = "--jobs 2 --plugin " + std::string(TRAWLEX_BIN_DIR) + "/dying_plugin.so " +
                             captureFile("two_assoc.pcap");
    const RunResult whole = replay(args);
    ASSERT_EQ(whole.status, 0) << whole.err;
    const RunResult cut = replay(args, "TRAWLEX_TEST_DIE_AT=24");
    EXPECT_EQ(cut.status, 1);
    const std::string line = "trawlex-replay: worker 2 of 2 (process ";
    const std::string cause = ") was killed by signal 9 (Killed); its account is cut off there\n";
    ASSERT_EQ(cut.err.compare(0, line.size(), line), 0) << cut.err;
    ASSERT_TRUE(endsWith(cut.err, cause)) << cut.err;
    EXPECT_EQ(std::count(cut.err.begin(), cut.err.end(), '\n'), 1) << cut.err;
    // The other connection's packets (12 to 22 and 33 on) every one, and of the
    // dead worker's only what it wrote before it died; all in the capture's order.
    std::vector<unsigned> written;
    std::istringstream lines(cut.out);
    for (std::string word; lines >> word;) {
        unsigned n = 0;
        ASSERT_EQ(word, "packet") << cut.out;
        ASSERT_TRUE(lines >> n) << cut.out;
        written.push_back(n);
    }
    EXPECT_TRUE(std::is_sorted(written.begin(), written.end())) << cut.out;
    for (unsigned n = 1; n <= 42; ++n) {
        const bool other = (n >= 12 && n <= 22) || n >= 33;
        const bool there = std::count(written.begin(), written.end(), n) == 1;
        if (other) {
            EXPECT_TRUE(there) << "packet " << n << " of the worker that lived is missing";
        } else if (n >= 24) {
            EXPECT_FALSE(there) << "packet " << n << " came after the worker died";
        }
    }
    EXPECT_EQ(std::count(whole.out.begin(), whole.out.end(), '\n'), 42);
}

// A plug-in the workers cannot load stops the run before anything is
// replayed, with a single run's one line, and leaves no worker directory.
TEST(JobsStart, APlugInThatCannotBeLoadedStopsTheRunAsASingleRunDoes) {
    const std::string args = "--plugin /nonexistent/Trawlex_dicom.so " + captureFile("echo.pcap");
    const RunOutputs single = replayIn(args, "");
    const RunOutputs parallel = replayIn("--jobs 3 " + args, "");
    EXPECT_EQ(single.status, 1);
    EXPECT_EQ(parallel.status, 1);
    EXPECT_EQ(names(parallel.files), names(single.files));
    EXPECT_EQ(parallel.files.at("run.stderr"), single.files.at("run.stderr"));
}

// What the workers cannot do is refused at once, as other option errors are.
TEST(JobsOptions, ConflictsAreRefusedWithOneLine) {
    const struct {
        const char* args;
        const char* line;
    } cases[] = {
        {"--jobs 0 x.pcap", "trawlex-replay: --jobs takes a whole number from 1 to 256, not '0'\n"},
        {"--jobs two x.pcap", "trawlex-replay: --jobs takes a whole number from 1 to 256, not 'two'\n"},
        {"--jobs 2 -i lo", "trawlex-replay: --jobs goes with capture files, not -i IFACE\n"},
        {"--jobs 2 --settings x.pcap",
         "trawlex-replay: --jobs and --settings do not go together (each worker would show the dialog); give the "
         "recording options\n"},
        {"--jobs 2 --keep-debug-log x.pcap",
         "trawlex-replay: --jobs and --keep-debug-log do not go together (the workers' debug output would "
         "interleave)\n"},
    };
    for (const auto& c : cases) {
        const RunResult r = replay(c.args);
        EXPECT_EQ(r.status, 2) << c.args;
        EXPECT_EQ(r.err, c.line) << c.args;
        EXPECT_EQ(r.out, "") << c.args;
    }
}

}  // namespace
