#include "support/file_io.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

// A scratch file named after the running test, so that tests run in parallel
// do not meet.
std::string ScratchPath(const char* suffix) {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return ::testing::TempDir() + "file_io_" + info->test_suite_name() + "_" + info->name() + suffix;
}

void WriteBytes(const std::string& path, const char* bytes, size_t n) {
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(bytes, 1, n, f), n);
    std::fclose(f);
}

}  // namespace

TEST(FileIo, WithoutStreamEverySlotGivesItsFailureValue) {
    cYfile_io file;
    EXPECT_FALSE(file.Open(ScratchPath("/no/such/dir/x").c_str(), "rb"));
    char buffer[4] = {};
    EXPECT_STREQ(file.GetName(), "");
    EXPECT_EQ(file.GetStream(), nullptr);
    EXPECT_TRUE(file.Close());
    EXPECT_EQ(file.Read(buffer, 1, 4), 0u);
    EXPECT_EQ(file.Write(buffer, 1, 4), 0u);
    EXPECT_FALSE(file.Seek(0, 0));
    EXPECT_EQ(file.Tell(), 0);
    EXPECT_EQ(file.Size(), -1);
    EXPECT_FALSE(file.Flush());
    EXPECT_TRUE(file.Eof());
    EXPECT_EQ(file.Error(), -1);
    EXPECT_FALSE(file.PutC(0x41));
    EXPECT_EQ(file.GetC(), -1);
    EXPECT_EQ(file.Reserved(7), 0);
}

TEST(FileIo, SizeKeepsThePositionAndReadsCountWholeItems) {
    const std::string path = ScratchPath(".bin");
    WriteBytes(path, "0123456789", 10);
    cYfile_io file;
    ASSERT_TRUE(file.Open(path.c_str(), "rb"));
    EXPECT_STREQ(file.GetName(), path.c_str());
    char buffer[8] = {};
    EXPECT_EQ(file.Read(buffer, 1, 3), 3u);
    EXPECT_EQ(file.Size(), 10);
    EXPECT_EQ(file.Tell(), 3);
    EXPECT_EQ(file.GetC(), '3');
    // Six bytes remain: one whole item of four.
    EXPECT_EQ(file.Read(buffer, 4, 2), 1u);
    EXPECT_TRUE(file.Seek(-1, 2));
    EXPECT_EQ(file.GetC(), '9');
    EXPECT_EQ(file.GetC(), -1);
    EXPECT_TRUE(file.Eof());
    EXPECT_EQ(file.Error(), 0);
    std::remove(path.c_str());
}

TEST(FileIo, SecondOpenIsRefusedAndTheFirstFileStaysOpen) {
    const std::string first = ScratchPath("_a.bin");
    const std::string second = ScratchPath("_b.bin");
    cYfile_io file;
    ASSERT_TRUE(file.Open(first.c_str(), "w+b"));
    FILE* stream = file.GetStream();
    EXPECT_FALSE(file.Open(second.c_str(), "w+b"));
    EXPECT_EQ(file.GetStream(), stream);
    EXPECT_STREQ(file.GetName(), first.c_str());
    EXPECT_TRUE(file.PutC(0x41));
    EXPECT_TRUE(file.Close());
    EXPECT_EQ(file.GetStream(), nullptr);

    FILE* check = std::fopen(first.c_str(), "rb");
    ASSERT_NE(check, nullptr);
    EXPECT_EQ(std::fgetc(check), 0x41);
    EXPECT_EQ(std::fgetc(check), EOF);
    std::fclose(check);
    EXPECT_EQ(std::fopen(second.c_str(), "rb"), nullptr);
    std::remove(first.c_str());
}

TEST(FileIo, NamesThatDoNotFitTheNameFieldAreRefused) {
    cYfile_io file;
    // 259 characters fit with the NUL; 260 do not.
    const std::string dir = ::testing::TempDir();
    std::string fits = dir + std::string(259 - dir.size(), 'n');
    std::string tooLong = fits + "n";
    EXPECT_TRUE(file.Open(fits.c_str(), "w+b"));
    EXPECT_STREQ(file.GetName(), fits.c_str());
    EXPECT_TRUE(file.Close());
    std::remove(fits.c_str());

    cYfile_io other;
    EXPECT_FALSE(other.Open(tooLong.c_str(), "w+b"));
    EXPECT_STREQ(other.GetName(), "");
    EXPECT_EQ(std::fopen(tooLong.c_str(), "rb"), nullptr);
}

TEST(FileIo, ReleaseClosesOnlyWhenAsked) {
    const std::string path = ScratchPath(".bin");
    FILE* kept;
    {
        cYfile_io file;
        ASSERT_TRUE(file.Open(path.c_str(), "w+b"));
        file.SetCloseOnRelease(false);
        kept = file.GetStream();
        EXPECT_TRUE(file.Close());  // nothing to do: the stream is not ours to close
        EXPECT_EQ(file.GetStream(), kept);
    }
    // Still open after the object is gone.
    EXPECT_EQ(std::fputc('x', kept), 'x');
    EXPECT_EQ(std::fclose(kept), 0);
    std::remove(path.c_str());
}

TEST(FileIo, BaseClassPutCWritesThroughWrite) {
    struct Recorder : cYfile_io {
        uint32_t Write(const void* buffer, uint32_t size, uint32_t count) override {
            last = *static_cast<const uint8_t*>(buffer);
            calls++;
            return size == 1 && count == 1 ? 1 : 0;
        }
        uint8_t last = 0;
        int calls = 0;
    } recorder;
    EXPECT_TRUE(recorder.cYfile::PutC(0x5A));
    EXPECT_EQ(recorder.last, 0x5A);
    EXPECT_EQ(recorder.calls, 1);
}

TEST(FileIo, WriteFailureShowsInFlushAndError) {
    cYfile_io file;
    ASSERT_TRUE(file.Open("/dev/full", "wb"));
    char block[64] = {};
    // Buffered: the write is accepted, the flush finds the device full.
    file.Write(block, 1, sizeof block);
    EXPECT_FALSE(file.Flush());
    EXPECT_NE(file.Error(), 0);
}
