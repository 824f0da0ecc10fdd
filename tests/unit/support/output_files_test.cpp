// The output files: created only where nothing is, never through a link, put
// in place whole; the same SOP Instance UID with the same bytes is one file,
// with other bytes a second one. And the layer's file calls and local time
// that they rest on.
#include "dimse/cstore_capture.h"
#include "platform/host_api.h"
#include "platform/win32.h"
#include "support/run_names.h"
#include "test_files.h"
#include "tests/scratch.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <thread>
#include <vector>

namespace {

class OutputFilesTest : public testing::Test {
protected:
    void SetUp() override {
        dir_ = scratchDirectory("outputs");
        ASSERT_EQ(chdir(dir_.c_str()), 0);
        forgetNamesInRun();
    }
    std::string dir_;
};

void writeText(const std::string& name, const std::string& text) {
    std::ofstream out(name, std::ios::binary);
    out << text;
}

std::set<std::string> entries() {
    std::set<std::string> names;
    if (DIR* d = opendir(".")) {
        while (dirent* e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.insert(e->d_name);
        closedir(d);
    }
    return names;
}

void fill(DcmDataSet& set, const std::string& uid, const std::string& patient) {
    set.addString(0x00080016, VR_UI, "1.2.840.10008.5.1.4.1.1.2");
    set.addString(0x00080018, VR_UI, uid);
    set.addString(0x00100010, VR_PN, patient);
}

// The file a data set makes when saved alone.
std::string savedBytes(const DcmDataSet& set) {
    const std::string alone = scratchDirectory("alone");
    char here[4096];
    if (getcwd(here, sizeof here) == nullptr || chdir(alone.c_str()) != 0) return "";
    forgetNamesInRun();
    SaveCStoreDataSet(set, TS_EXPLICIT_LITTLE);
    std::string uid;
    set.getString(0x00080018, VR_UI, uid);
    const std::string bytes = readFile(cstoreFileStem(uid) + ".dcm");
    unlink((cstoreFileStem(uid) + ".dcm").c_str());
    rmdir(alone.c_str());
    if (chdir(here) != 0) return "";
    forgetNamesInRun();
    return bytes;
}

}  // namespace

TEST_F(OutputFilesTest, TheLayerNeverOpensOrReplacesWhatIsThere) {
    writeText("old", "old");
    writeText("target", "target");
    ASSERT_EQ(symlink("target", "link"), 0);
    ASSERT_EQ(symlink("nowhere", "dangling"), 0);
    for (const char* name : {"old", "link", "dangling"}) {
        EXPECT_EQ(CreateFileA(name, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_FLAG_OPEN_REPARSE_POINT, nullptr),
                  INVALID_HANDLE_VALUE)
            << name;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_EXISTS)) << name;
    }
    EXPECT_EQ(CreateFileA("link", FILE_APPEND_DATA, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CANT_RESOLVE_FILENAME));

    HANDLE made = CreateFileA("new", GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    ASSERT_NE(made, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    EXPECT_TRUE(WriteFile(made, "new", 3, &written, nullptr));
    EXPECT_EQ(written, 3u);
    EXPECT_TRUE(CloseHandle(made));
    for (const char* target : {"old", "link", "dangling"}) {
        EXPECT_FALSE(MoveFileExA("new", target, 0)) << target;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS)) << target;
    }
    EXPECT_EQ(readFile("old"), "old");
    EXPECT_EQ(readFile("target"), "target");
    EXPECT_EQ(access("nowhere", F_OK), -1);
    EXPECT_TRUE(MoveFileExA("new", "placed", 0));
    EXPECT_EQ(readFile("placed"), "new");

    char text[256];
    EXPECT_GT(FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, ERROR_ACCESS_DENIED,
                             0, text, sizeof text, nullptr),
              0u);
    EXPECT_STREQ(text, "Permission denied.\r\n");
}

// Times the C library cannot convert, or beyond what a SYSTEMTIME holds, read
// as the epoch; an ordinary time is unchanged.
TEST_F(OutputFilesTest, LocalTimeOutOfRangeIsDefined) {
    struct Case {
        int64_t seconds;
        WORD year, month, day, hour;
    } cases[] = {
        {1605274733, 2020, 11, 13, 13},
        {INT64_MAX, 1970, 1, 1, 0},
        {INT64_MIN, 1970, 1, 1, 0},
        {int64_t{1} << 55, 1970, 1, 1, 0},
        {-20000000000, 1970, 1, 1, 0},  // the year 1336
    };
    for (const Case& c : cases) {
        trawlex_host::set_clock(c.seconds, 0);
        SYSTEMTIME t;
        GetLocalTime(&t);
        EXPECT_EQ(t.wYear, c.year) << c.seconds;
        EXPECT_EQ(t.wMonth, c.month) << c.seconds;
        EXPECT_EQ(t.wDay, c.day) << c.seconds;
        EXPECT_EQ(t.wHour, c.hour) << c.seconds;
    }
    trawlex_host::use_wall_clock();
}

// A name taken by a file of another run or by a link gets the next suffix and
// the record says so; the same bytes again are the same file; other bytes
// under the same UID are a second file and the record says so.
TEST_F(OutputFilesTest, SavedDataSetsNeverReplaceAnything) {
    DcmDataSet first, second;
    fill(first, "1.2.3", "DOE^JANE");
    fill(second, "1.2.3", "ROE^RICHARD");
    const std::string firstBytes = savedBytes(first), secondBytes = savedBytes(second);
    writeText("1.2.3.dcm", "from an earlier run");
    writeText("target", "target");
    ASSERT_EQ(symlink("target", "1.2.3_2.dcm"), 0);
    ASSERT_EQ(symlink("nowhere", "1.2.3_3.dcm"), 0);
    struct Step {
        const DcmDataSet* set;
        const char* record;
        const char* file;
    } steps[] = {
        {&first, "Saved as 1.2.3_4.dcm: 1.2.3.dcm is taken by a file this run did not write\r\n", "1.2.3_4.dcm"},
        {&first, "", "1.2.3_4.dcm"},
        {&second, "Saved as 1.2.3_5.dcm: a data set with this SOP Instance UID saved earlier holds other content\r\n",
         "1.2.3_5.dcm"},
        {&second, "", "1.2.3_5.dcm"},
        {&first, "", "1.2.3_4.dcm"},
    };
    for (const Step& s : steps) {
        EXPECT_EQ(SaveCStoreDataSet(*s.set, TS_EXPLICIT_LITTLE), s.record) << s.file;
        EXPECT_EQ(readFile(s.file), s.set == &first ? firstBytes : secondBytes) << s.file;
    }
    EXPECT_EQ(readFile("1.2.3.dcm"), "from an earlier run");
    EXPECT_EQ(readFile("target"), "target");
    EXPECT_EQ(access("nowhere", F_OK), -1);
    EXPECT_EQ(entries(), (std::set<std::string>{"1.2.3.dcm", "1.2.3_2.dcm", "1.2.3_3.dcm", "1.2.3_4.dcm",
                                                "1.2.3_5.dcm", "target"}));
}

// Files of one UID and one size are told apart by their bytes, however far
// into the file they differ, and each is found again when its bytes come back.
TEST_F(OutputFilesTest, SameSizeOtherBytesUnderOneUidAreTwoFiles) {
    const std::string big(200000, 'A');
    const struct {
        std::string patient, other;
    } pairs[] = {{"DOE^JANE", "ROE^JANE"}, {big + "DOE", big + "ROE"}};
    for (const auto& pair : pairs) {
        forgetNamesInRun();
        DcmDataSet first, second;
        fill(first, "1.2.3", pair.patient);
        fill(second, "1.2.3", pair.other);
        const std::string firstBytes = savedBytes(first), secondBytes = savedBytes(second);
        ASSERT_EQ(firstBytes.size(), secondBytes.size());
        EXPECT_EQ(SaveCStoreDataSet(first, TS_EXPLICIT_LITTLE), "");
        EXPECT_EQ(SaveCStoreDataSet(second, TS_EXPLICIT_LITTLE),
                  "Saved as 1.2.3_2.dcm: a data set with this SOP Instance UID saved earlier holds other content\r\n");
        EXPECT_EQ(SaveCStoreDataSet(first, TS_EXPLICIT_LITTLE), "");
        EXPECT_EQ(SaveCStoreDataSet(second, TS_EXPLICIT_LITTLE), "");
        EXPECT_EQ(entries(), (std::set<std::string>{"1.2.3.dcm", "1.2.3_2.dcm"})) << pair.patient.size();
        EXPECT_EQ(readFile("1.2.3.dcm"), firstBytes);
        EXPECT_EQ(readFile("1.2.3_2.dcm"), secondBytes);
        unlink("1.2.3.dcm");
        unlink("1.2.3_2.dcm");
    }
}

// The host may change the working directory during a run: a data set saved
// again there is compared with what this run put in that directory only, so
// the same bytes are not called other content, and a suffix the run's names
// alone made is not explained by a file that is not there.
TEST_F(OutputFilesTest, SavingAgainInAnotherDirectoryIsNotOtherContent) {
    DcmDataSet first, second;
    fill(first, "1.2.3", "DOE^JANE");
    fill(second, "1.2.3", "ROE^RICHARD");
    const std::string firstBytes = savedBytes(first);
    EXPECT_EQ(SaveCStoreDataSet(first, TS_EXPLICIT_LITTLE), "");
    ASSERT_EQ(mkdir("later", 0700), 0);
    ASSERT_EQ(chdir("later"), 0);
    EXPECT_EQ(SaveCStoreDataSet(first, TS_EXPLICIT_LITTLE), "");
    EXPECT_EQ(readFile("1.2.3_2.dcm"), firstBytes);
    EXPECT_EQ(SaveCStoreDataSet(first, TS_EXPLICIT_LITTLE), "");
    EXPECT_EQ(SaveCStoreDataSet(second, TS_EXPLICIT_LITTLE),
              "Saved as 1.2.3_3.dcm: a data set with this SOP Instance UID saved earlier holds other content\r\n");
    EXPECT_EQ(entries(), (std::set<std::string>{"1.2.3_2.dcm", "1.2.3_3.dcm"}));
    ASSERT_EQ(chdir(".."), 0);
    EXPECT_EQ(readFile("1.2.3.dcm"), firstBytes);
}

// Two connections storing the same UID at once: each file holds exactly one
// data set, whole, and nothing is left under a temporary name.
TEST_F(OutputFilesTest, ConcurrentStoresOfOneUidNeverMix) {
    std::string big(200000, 'A'), other(200000, 'B');
    DcmDataSet a, b;
    fill(a, "1.2.9", big);
    fill(b, "1.2.9", other);
    const std::string aBytes = savedBytes(a), bBytes = savedBytes(b);
    ASSERT_FALSE(aBytes.empty());
    for (int round = 0; round < 30; ++round) {
        forgetNamesInRun();
        std::thread one([&] { SaveCStoreDataSet(a, TS_EXPLICIT_LITTLE); });
        std::thread two([&] { SaveCStoreDataSet(b, TS_EXPLICIT_LITTLE); });
        one.join();
        two.join();
        const std::set<std::string> names = entries();
        ASSERT_EQ(names, (std::set<std::string>{"1.2.9.dcm", "1.2.9_2.dcm"})) << round;
        const std::string x = readFile("1.2.9.dcm"), y = readFile("1.2.9_2.dcm");
        EXPECT_TRUE((x == aBytes && y == bBytes) || (x == bBytes && y == aBytes)) << round;
        unlink("1.2.9.dcm");
        unlink("1.2.9_2.dcm");
    }
}
