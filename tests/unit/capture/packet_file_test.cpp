// Packet files: what the Linux host records is what the Windows host replays.
#include "capture/packet_file.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

class PacketFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        path_ = std::string(::testing::TempDir()) + "packets_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".bin";
    }
    void TearDown() override { std::remove(path_.c_str()); }

    std::vector<uint8_t> fileBytes() const {
        std::vector<uint8_t> bytes;
        FILE* f = std::fopen(path_.c_str(), "rb");
        if (f == nullptr) return bytes;
        int c;
        while ((c = std::fgetc(f)) != EOF) bytes.push_back(static_cast<uint8_t>(c));
        std::fclose(f);
        return bytes;
    }
    void writeBytes(const std::vector<uint8_t>& bytes) const {
        FILE* f = std::fopen(path_.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }

    std::string path_;
};

TEST_F(PacketFileTest, EntriesComeBackAsWritten) {
    std::vector<uint8_t> record(88);
    for (size_t i = 0; i < record.size(); ++i) record[i] = static_cast<uint8_t>(i * 7);
    std::vector<uint8_t> big(70000);
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i);
    const uint8_t small[3] = {0xAA, 0xBB, 0xCC};
    struct Case {
        capture::PacketEntry entry;
        const char* what;
    } cases[] = {
        {{1, 1700000000, 123456, record.data(), 88, small, 3}, "a small payload"},
        {{2, -5, -1, record.data(), 20, nullptr, 0}, "a null payload, negative time"},
        {{0xFFFFFFFFu, 1700000001, 0, record.data(), 88, small, 0}, "an empty payload, index -1"},
        {{4, 1700000002, 999999, record.data(), 0, big.data(), static_cast<int32_t>(big.size())}, "a large payload"},
        {{5, 0, 0, record.data(), 88, nullptr, -3}, "a null payload with a negative length"},
    };
    {
        capture::PacketWriter writer;
        ASSERT_TRUE(writer.open(path_.c_str()));
        for (const Case& c : cases) ASSERT_TRUE(writer.write(c.entry)) << c.what;
        ASSERT_TRUE(writer.close());
    }
    capture::PacketReader reader;
    ASSERT_TRUE(reader.open(path_.c_str()));
    capture::PacketEntry got;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(reader.next(got), capture::PacketReader::Entry);
        EXPECT_EQ(got.index, c.entry.index);
        EXPECT_EQ(got.seconds, c.entry.seconds);
        EXPECT_EQ(got.microseconds, c.entry.microseconds);
        EXPECT_EQ(got.payloadLength, c.entry.payloadLength);
        ASSERT_EQ(got.recordLength, c.entry.recordLength);
        EXPECT_EQ(std::vector<uint8_t>(got.record, got.record + got.recordLength),
                  std::vector<uint8_t>(c.entry.record, c.entry.record + c.entry.recordLength));
        EXPECT_EQ(got.payload == nullptr, c.entry.payload == nullptr);
        if (c.entry.payload != nullptr && c.entry.payloadLength > 0) {
            EXPECT_EQ(std::vector<uint8_t>(got.payload, got.payload + got.payloadLength),
                      std::vector<uint8_t>(c.entry.payload, c.entry.payload + c.entry.payloadLength));
        }
    }
    EXPECT_EQ(reader.next(got), capture::PacketReader::End);
}

TEST_F(PacketFileTest, LayoutIsLittleEndianBehindTheMagic) {
    const uint8_t record[2] = {0x11, 0x22};
    const uint8_t payload[1] = {0x33};
    {
        capture::PacketWriter writer;
        ASSERT_TRUE(writer.open(path_.c_str()));
        ASSERT_TRUE(writer.write({0x01020304u, 0x0102030405060708LL, 0x0A0B0C0D, record, 2, payload, 1}));
    }
    // "TRWXPKT1", index 04 03 02 01, seconds 08..01, microseconds 0D 0C 0B 0A,
    // flags 0, record length 2, payload length 1, then the record and the payload.
    const std::vector<uint8_t> expected = {'T', 'R', 'W', 'X', 'P', 'K', 'T', '1', 0x04, 0x03, 0x02, 0x01,
                                           0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01, 0x0D, 0x0C, 0x0B, 0x0A,
                                           0, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 0x11, 0x22, 0x33};
    EXPECT_EQ(fileBytes(), expected);
}

TEST_F(PacketFileTest, DamagedFilesAreRefused) {
    const uint8_t record[4] = {1, 2, 3, 4};
    const uint8_t payload[4] = {5, 6, 7, 8};
    {
        capture::PacketWriter writer;
        ASSERT_TRUE(writer.open(path_.c_str()));
        ASSERT_TRUE(writer.write({7, 0, 0, record, 4, payload, 4}));
    }
    const std::vector<uint8_t> whole = fileBytes();
    ASSERT_EQ(whole.size(), 8u + 28u + 8u);

    struct Damage {
        const char* what;
        size_t keep;  // bytes of the file kept
        size_t at;    // byte overwritten (when value >= 0)
        int value;
        bool opens;
    } damages[] = {
        {"cut inside the entry header", 8 + 10, 0, -1, true},
        {"cut inside the payload", whole.size() - 1, 0, -1, true},
        {"unknown flag", whole.size(), 8 + 16, 2, true},
        {"record longer than any record", whole.size(), 8 + 21, 1, true},
        {"payload length past the limit", whole.size(), 8 + 27, 0x7F, true},
        {"wrong magic", whole.size(), 7, '2', false},
        {"empty file", 0, 0, -1, false},
    };
    for (const Damage& d : damages) {
        SCOPED_TRACE(d.what);
        std::vector<uint8_t> bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(d.keep));
        if (d.value >= 0) bytes[d.at] = static_cast<uint8_t>(d.value);
        writeBytes(bytes);
        capture::PacketReader reader;
        ASSERT_EQ(reader.open(path_.c_str()), d.opens);
        if (!d.opens) continue;
        capture::PacketEntry got;
        EXPECT_EQ(reader.next(got), capture::PacketReader::Damaged);
    }
}

TEST_F(PacketFileTest, WriterRefusesWhatTheReaderWouldRefuse) {
    std::vector<uint8_t> record(capture::kPacketFileMaxRecord + 1);
    capture::PacketWriter writer;
    ASSERT_TRUE(writer.open(path_.c_str()));
    EXPECT_FALSE(writer.write({1, 0, 0, record.data(), static_cast<uint32_t>(record.size()), nullptr, 0}));
    EXPECT_FALSE(writer.close());
}

}  // namespace
