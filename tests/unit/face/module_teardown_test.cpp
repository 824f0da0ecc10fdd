// The module's end: a process that exits while an association is open, with
// its log on, runs the module's teardown among its static objects' ends. The
// teardown completes the log (the message the end cut off named in it) and
// uses nothing that an earlier static object's end has destroyed.
#include "face/exports.h"
#include "account/options.h"
#include "pdu_test_util.h"
#include "platform/host_api.h"
#include "support/run_names.h"
#include "tests/scratch.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

std::string onlyLogIn(const std::string& dir) {
    std::string text;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            if (name.size() < 4 || name.compare(name.size() - 4, 4, ".txt") != 0) continue;
            std::ifstream in(dir + "/" + name, std::ios::binary);
            std::stringstream s;
            s << in.rdbuf();
            text += s.str();
        }
        closedir(d);
    }
    return text;
}

}  // namespace

TEST(ModuleTeardown, ExitWithAnAssociationOpenCompletesItsLog) {
    const std::string dir = scratchDirectory("teardown");
    std::vector<CaptureFrame> frames;
    std::string error;
    ASSERT_TRUE(readCaptureFrames(std::string(TRAWLEX_SOURCE_DIR) + "/tests/data/captures/store_large.pcap", frames,
                                  error))
        << error;
    // Frame 20 is inside the C-STORE's data set.
    ASSERT_GT(frames.size(), 20u);
    frames.resize(20);
    EXPECT_EXIT(
        {
            if (chdir(dir.c_str()) != 0) std::_Exit(3);
            forgetNamesInRun();
            Trawlex_PlugIn_init(0);
            g_autoSaveLog = 1;
            for (const CaptureFrame& f : frames) {
                trawlex_host::set_clock(f.seconds, f.microseconds);
                Trawlex_PlugIn_onDataEx(f.record.data(), f.payload.data(), static_cast<int32_t>(f.payload.size()),
                                        f.number);
            }
            std::exit(0);
        },
        testing::ExitedWithCode(0), "");
    const std::string log = onlyLogIn(dir);
    EXPECT_NE(log.find("PDATATF - C_STORE_RQ\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("message lost: the data set of C_STORE_RQ (message ID 1); the capture ended before its last "
                       "fragment\r\n\r\n"),
              std::string::npos)
        << log;
}
