// The file system refuses: an output directory that cannot be written, a disk
// that fills up. The replay never crashes; a directory that cannot take files
// is refused at the start, and a file that did not fit fails the run without
// leaving a cut file behind.
#include "tests/hostile/run_child.h"

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>

#include <filesystem>

namespace {

using namespace hostile;

const char* const kCaptures[] = {"store_two.pcap", "print.pcap", "two_assoc.pcap"};

class Faults : public ::testing::Test {
protected:
    void SetUp() override {
        m_work = scratchDirectory("hostile_faults");
        std::filesystem::create_directory(m_work + "/runs");
        chmod(m_work.c_str(), 0755);  // reachable by the unprivileged user below
        chmod((m_work + "/runs").c_str(), 0755);
    }
    void TearDown() override {
        umount2((m_work + "/runs/out").c_str(), MNT_DETACH);
        if (!HasFailure()) std::filesystem::remove_all(m_work);
    }

    std::string m_work;
};

// Root writes through permission bits, so the host runs as nobody: a 0555
// directory is then as read-only to it as to any user. The host finds out
// before it replays anything: one line naming the directory and the reason.
TEST_F(Faults, ReadOnlyOutputDirectory) {
    ReplaySetup asNobody;
    if (geteuid() == 0) asNobody.prefix = {"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"};
    for (const char* capture : kCaptures) {
        const std::string out = m_work + "/runs/out";
        std::filesystem::create_directory(out);
        chmod(out.c_str(), 0555);
        const ReplayRun run = replayInto(m_work + "/runs", "out", {captureFile(capture)}, m_work + "/window.txt", asNobody);
        EXPECT_EQ(problems(run), "exit status 1; ") << capture << "\n" << run.result.err.substr(0, 4000);
        EXPECT_EQ(run.result.err, "trawlex-replay: " + out + ": cannot create files there: Permission denied\n")
            << capture;
        EXPECT_TRUE(std::filesystem::is_empty(out)) << capture;
        EXPECT_EQ(slurp(m_work + "/window.txt"), "") << capture;
        std::filesystem::remove_all(out);
    }
}

struct DiskCase {
    const char* name;
    bool tmpfs;  // a 64 KiB file system; else a 64 KiB cap on every file
};

class FullDisk : public Faults, public ::testing::WithParamInterface<DiskCase> {};

// store_two's data sets, print's images and the logs overflow 64 KiB.
TEST_P(FullDisk, EndsNormally) {
    const DiskCase c = GetParam();
    ReplaySetup setup;
    for (const char* capture : {"store_pdu16k.pcap", "print.pcap", "store_two.pcap"}) {
        const std::string out = m_work + "/runs/out";
        std::filesystem::create_directory(out);
        if (c.tmpfs) {
            if (mount("tmpfs", out.c_str(), "tmpfs", 0, "size=64k") != 0) GTEST_SKIP() << "cannot mount a tmpfs here";
        } else {
            setup.fileSizeLimit = 64 * 1024;
        }
        const ReplayRun run = replayInto(m_work + "/runs", "out", {captureFile(capture)}, "/dev/null", setup);
        // A file that did not fit fails the run, said in its last line.
        const bool lost = run.result.err.find(" could not be written") != std::string::npos;
        EXPECT_EQ(problems(run), lost ? "exit status 1; " : "") << c.name << " " << capture << "\n"
                                                                << run.result.err.substr(0, 4000);
        // An image or data set that did not fit is not left behind, empty or
        // cut short under its name or a temporary one.
        for (const auto& entry : std::filesystem::directory_iterator(out)) {
            const std::string name = entry.path().filename().string();
            const std::string ext = entry.path().extension().string();
            EXPECT_NE(ext, ".part") << c.name << " " << capture << ": " << name;
            if (ext == ".jpg" || ext == ".dcm") {
                EXPECT_GT(entry.file_size(), 0u) << c.name << " " << capture << ": " << name;
                if (ext == ".dcm") {
                    EXPECT_EQ(system(("dcmdump -q '" + entry.path().string() + "' >/dev/null 2>&1").c_str()), 0)
                        << c.name << " " << capture << ": " << name;
                }
            }
        }
        if (c.tmpfs) umount2(out.c_str(), MNT_DETACH);
        std::filesystem::remove_all(out);
    }
}

INSTANTIATE_TEST_SUITE_P(Hostile, FullDisk,
                         ::testing::Values(DiskCase{"tmpfs", true}, DiskCase{"file_size_limit", false}),
                         [](const ::testing::TestParamInfo<DiskCase>& i) { return std::string(i.param.name); });

// The window itself cannot be written: the host reports nothing to the plug-in
// and ends the run with one line.
TEST_F(Faults, WindowOnAFullDevice) {
    const ReplayRun run = replayInto(m_work + "/runs", "out", {captureFile("store_two.pcap")}, "/dev/full");
    EXPECT_EQ(problems(run), "exit status 1; ") << run.result.err.substr(0, 4000);
    EXPECT_EQ(run.result.err, "trawlex-replay: standard output: No space left on device\n");
    EXPECT_FALSE(hasSanitizerReport(run.result.err));
}

}  // namespace
