// scripts/check-includes.py against cmake/layers.txt on a tree with one
// planted include: refused with its file, line and reason where the layers
// forbid it, passed where they allow it.
#include "run_util.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

namespace {

// A tree holding the real layers file and FILE with a comment line and then
// the include; the script's result on it.
RunResult checkTree(const std::string& file, const std::string& include) {
    const std::string tree = scratchDirectory("includes");
    const std::string folder = file.substr(0, file.find('/'));
    mkdir((tree + "/cmake").c_str(), 0755);
    mkdir((tree + "/" + folder).c_str(), 0755);
    std::ofstream(tree + "/cmake/layers.txt") << readWholeFile(std::string(TRAWLEX_SOURCE_DIR) + "/cmake/layers.txt");
    std::ofstream(tree + "/" + file) << "// planted\n#include \"" << include << "\"\n";
    return runIn(tree, "python3", std::string(TRAWLEX_SOURCE_DIR) + "/scripts/check-includes.py " + tree);
}

}  // namespace

TEST(IncludeOrder, APlantedIncludeAgainstTheLayersIsRefused) {
    struct Case {
        const char* file;
        const char* include;
        const char* why;
    } cases[] = {
        {"dimse/x.h", "conversation/stream.h", "conversation/ is above dimse/"},
        {"support/x.cpp", "host/replay.h", "a stage never includes host/"},
        {"face/x.cpp", "capture/capture.h", "a stage never includes capture/"},
        {"platform/x.cpp", "tests/e2e/run_util.h", "a stage never includes tests/"},
        {"report/x.cpp", "host/replay.h", "report/ includes only capture"},
        {"report/x.cpp", "dicom/element.h", "report/ includes only capture"},
        {"capture/x.cpp", "platform/win32.h", "capture/ includes only support/wire.h"},
        {"host/x.cpp", "conversation/analyser.h", "host/ includes only capture, report/replay_report.h"},
        {"host/x.cpp", "report/reader.h", "host/ includes only capture, report/replay_report.h"},
        {"host-win/x.cpp", "capture/capture_source.h", "host-win/ includes only capture/packet_file.h"},
    };
    for (const Case& c : cases) {
        const RunResult r = checkTree(c.file, c.include);
        EXPECT_EQ(r.status, 1) << c.file << " " << c.include;
        EXPECT_EQ(r.out.rfind(std::string(c.file) + ":2: " + c.include + ": " + c.why, 0), 0u) << r.out;
    }
}

TEST(IncludeOrder, WhatTheLayersAllowPasses) {
    struct Case {
        const char* file;
        const char* include;
    } cases[] = {
        {"face/x.cpp", "support/wire.h"},
        {"conversation/x.h", "conversation/stream.h"},
        {"host/x.cpp", "capture/capture_source.h"},
        {"host/x.cpp", "report/replay_report.h"},
        {"host/x.cpp", "platform/host_api.h"},
        {"report/x.cpp", "capture/capture.h"},
        {"host-win/x.cpp", "host/plugin_abi.h"},
        {"tests/x.cpp", "host/replay.h"},
        {"support/x.cpp", "local.h"},
    };
    for (const Case& c : cases) {
        const RunResult r = checkTree(c.file, c.include);
        EXPECT_EQ(r.status, 0) << c.file << " " << c.include << ": " << r.out;
    }
}
