#include "support/byte_buffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <vector>

namespace {

std::vector<uint8_t> counting(size_t n) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 7 + i / 256);
    return v;
}

}  // namespace

// 04 00 00 00 0A: one byte 4, then the four bytes 00 00 00 0A.
TEST(Buffer, TypedReadsInBothByteOrdersAndZeroWhenExhausted) {
    const uint8_t bytes[] = {0x04, 0x00, 0x00, 0x00, 0x0A};
    struct Case {
        uint32_t order;
        uint32_t expected32;
    } cases[] = {{Buffer::kBigEndian, 10}, {Buffer::kLittleEndian, 10u << 24}};
    for (const Case& c : cases) {
        LinkedBuffer b;
        ASSERT_TRUE(b.Append(bytes, sizeof bytes));
        b.SetIncomingOrder(c.order);
        uint8_t u8 = 0xFF;
        uint32_t u32 = 0;
        b.ReadU8(u8).ReadU32(u32);
        EXPECT_EQ(u8, 4);
        EXPECT_EQ(u32, c.expected32);
        u8 = 0xFF;
        b.ReadU8(u8);
        EXPECT_EQ(u8, 0) << "an exhausted queue reads as 0";
        EXPECT_EQ(b.IncomingCount(), 0u);
    }
}

TEST(Buffer, Read16BitValuesInBothOrders) {
    const uint8_t bytes[] = {0x12, 0x34};
    LinkedBuffer le, be;
    ASSERT_TRUE(le.Append(bytes, 2));
    ASSERT_TRUE(be.Append(bytes, 2));
    be.SetIncomingOrder(Buffer::kBigEndian);
    uint16_t a = 0, b = 0;
    le.ReadU16(a);
    be.ReadU16(b);
    EXPECT_EQ(a, 0x3412);
    EXPECT_EQ(b, 0x1234);
}

TEST(Buffer, FailedReadConsumesNothing) {
    const std::vector<uint8_t> src = counting(10);
    LinkedBuffer b;
    ASSERT_TRUE(b.Append(src.data(), static_cast<uint32_t>(src.size())));
    uint8_t dst[16] = {};
    EXPECT_FALSE(b.ReadBytes(dst, 11));
    EXPECT_EQ(b.IncomingCount(), 10u) << "queued bytes stay queued";
    ASSERT_TRUE(b.ReadBytes(dst, 4));
    EXPECT_EQ(0, std::memcmp(dst, src.data(), 4));
    EXPECT_FALSE(b.SkipBytes(7));
    EXPECT_TRUE(b.SkipBytes(6));
    EXPECT_EQ(b.IncomingCount(), 0u);
}

TEST(Buffer, ReadSpanningChunksKeepsOrderAndFreesExhaustedChunks) {
    const std::vector<uint8_t> src = counting(3000);
    LinkedBuffer b;
    // Fragments of 1024, 1024 and 952 bytes: a chunk each, the third of 2048.
    for (uint32_t at : {0u, 1024u, 2048u})
        ASSERT_TRUE(b.Append(src.data() + at, at == 2048 ? 952 : 1024));
    EXPECT_EQ(b.IncomingChunks(), 3u);
    std::vector<uint8_t> dst(2500);
    ASSERT_TRUE(b.ReadBytes(dst.data(), 100));
    ASSERT_TRUE(b.ReadBytes(dst.data() + 100, 2400));
    EXPECT_EQ(0, std::memcmp(dst.data(), src.data(), 2500));
    EXPECT_EQ(b.IncomingChunks(), 1u);
    EXPECT_EQ(b.IncomingCount(), 500u);
    ASSERT_TRUE(b.SkipBytes(500));
    EXPECT_EQ(b.IncomingChunks(), 0u);
}

TEST(LinkedBuffer, AppendQueuesEachFragmentInOrder) {
    const std::vector<uint8_t> src = counting(5000);
    LinkedBuffer acc;
    ASSERT_TRUE(acc.Append(src.data(), 3000));
    EXPECT_EQ(acc.IncomingChunks(), 1u);
    EXPECT_EQ(acc.IncomingCount(), 3000u);
    // The next PDV continues where the first one stopped.
    ASSERT_TRUE(acc.Append(src.data() + 3000, 2000));
    std::vector<uint8_t> all(5000);
    ASSERT_TRUE(acc.ReadBytes(all.data(), 5000));
    EXPECT_EQ(all, src);
}

// A message of one-byte fragments: the queue's chunks grow with it, so it
// costs about what its bytes do, not a chunk and a list node per byte.
TEST(LinkedBuffer, TinyFragmentsShareChunks) {
    const std::vector<uint8_t> src = counting(100000);
    LinkedBuffer acc;
    for (size_t i = 0; i < src.size(); ++i) ASSERT_TRUE(acc.Append(src.data() + i, 1));
    EXPECT_LE(acc.IncomingChunks(), 20u);
    std::vector<uint8_t> all(src.size());
    ASSERT_TRUE(acc.ReadBytes(all.data(), static_cast<uint32_t>(all.size())));
    EXPECT_EQ(all, src);
}

TEST(Buffer, ResetRestoresDefaults) {
    const uint8_t bytes[] = {1, 2, 3};
    LinkedBuffer b;
    ASSERT_TRUE(b.Append(bytes, 3));
    b.SetIncomingOrder(2);
    b.Reset();
    EXPECT_EQ(b.IncomingCount(), 0u);
    EXPECT_EQ(b.IncomingChunks(), 0u);
    EXPECT_EQ(b.IncomingOrder(), 1u);
}

TEST(Array, IndexedAccessCursorAndRemoval) {
    Array<int*> a;
    int values[10];
    for (int i = 0; i < 10; ++i) {
        values[i] = i;
        ASSERT_TRUE(a.Add(&values[i]));
    }
    // Forward walk (cursor), backward lookups from the tail, random access.
    for (uint32_t i = 0; i < 10; ++i) EXPECT_EQ(*a.Get(i), static_cast<int>(i));
    EXPECT_EQ(*a.Get(8), 8);
    EXPECT_EQ(*a.Get(1), 1);
    EXPECT_EQ(a.Get(10), nullptr);
    EXPECT_FALSE(a.RemoveAt(10));
    EXPECT_EQ(a.Count(), 10u);

    ASSERT_TRUE(a.RemoveAt(0));   // head
    ASSERT_TRUE(a.RemoveAt(8));   // tail (value 9)
    ASSERT_TRUE(a.RemoveAt(3));   // middle (value 4)
    std::vector<int> left;
    for (uint32_t i = 0; i < a.Count(); ++i) left.push_back(*a.Get(i));
    EXPECT_EQ(left, (std::vector<int>{1, 2, 3, 5, 6, 7, 8}));
    ASSERT_TRUE(a.Add(&values[9]));
    EXPECT_EQ(*a.Get(a.Count() - 1), 9);
}
