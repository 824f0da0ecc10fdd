// The PDU loop over one stream record: framing, waiting and the start index.
#include "conversation/stream.h"

#include "pdu_test_util.h"
#include "window_capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

const EndpointKey kS = makeEndpointKey(kLoopback, 4000);
const EndpointKey kD = makeEndpointKey(kLoopback, 11112);

// An A-ASSOCIATE-RQ with no items: the 68 bytes of fixed fields.
Bytes emptyAssociateRq(uint32_t lengthField = 68) { return pdu(1, Bytes(68, 0x20), lengthField); }
Bytes releaseRq() { return pdu(5, Bytes(4, 0)); }
Bytes releaseRp() { return pdu(6, Bytes(4, 0)); }
Bytes abortPdu() { return pdu(7, Bytes{0, 0, 2, 0}); }

struct Feed {
    Bytes bytes;
    uint32_t index;
};

struct LoopCase {
    const char* name;
    std::vector<Feed> feeds;
    bool result;              // of the last run
    uint32_t remaining;       // bytes left buffered
    uint16_t lastType;
    uint32_t startIndex;
};

}  // namespace

TEST(PduLoop, FramingTable) {
    const Bytes rq = emptyAssociateRq();
    const LoopCase cases[] = {
        {"release RQ and RP back to back", {{releaseRq() + releaseRp(), 3}}, true, 0, 6, kNoPacketIndex},
        {"73 bytes of an RQ wait", {{Bytes(rq.begin(), rq.begin() + 73), 3}}, true, 73, 0, 3},
        {"74 bytes complete an RQ of length 68", {{rq, 3}}, true, 0, 1, kNoPacketIndex},
        {"74 bytes of an RQ of length 200 wait", {{emptyAssociateRq(200), 3}},
         true, 74, 0, 3},
        {"PDU split over two packets keeps the first index",
         {{Bytes(rq.begin(), rq.begin() + 30), 5}, {Bytes(rq.begin() + 30, rq.end()) + Bytes{7, 0, 0}, 6}},
         true, 3, 1, 5},
        {"abort followed by 3 bytes keeps them and the index", {{abortPdu() + Bytes{4, 0, 0}, 9}}, true, 3, 7, 9},
        {"length 65535 is read as it comes, its run goes on", {{pdu(4, Bytes(100, 0), 65535), 1}}, true, 0, 0, 1},
        {"length 65536 is read as it comes, its run goes on", {{pdu(4, Bytes(100, 0), 65536), 1}}, true, 0, 0, 1},
        {"length above 4 MiB without an association is skipped", {{pdu(4, Bytes(100, 0), (4u << 20) + 1), 1}},
         true, 0, 0, kNoPacketIndex},
        {"association PDU above 4 MiB is skipped", {{pdu(3, Bytes(4, 0), (4u << 20) + 1), 1}}, true, 0, 0,
         kNoPacketIndex},
        {"a TLS record is not DICOM", {{Bytes{0x16, 3, 1, 0, 5, 1, 2, 3, 4, 5}, 2}}, false, 10, 0, 2},
        {"type 0 is not DICOM", {{Bytes(10, 0), 2}}, false, 10, 0, 2},
        {"type 8 after a release", {{releaseRq() + Bytes{8, 0, 0, 0, 0, 0}, 2}}, false, 6, 5, 2},
    };
    for (const LoopCase& c : cases) {
        dcmStream stream(0x3f);
        bool result = true;
        for (const Feed& f : c.feeds) {
            ASSERT_TRUE(stream.m_buffer.append(f.bytes.data(), static_cast<uint32_t>(f.bytes.size())));
            result = stream.runPdus({kS, kD}, f.index);
        }
        EXPECT_EQ(result, c.result) << c.name;
        EXPECT_EQ(stream.m_buffer.length(), c.remaining) << c.name;
        EXPECT_EQ(stream.m_lastPduType, c.lastType) << c.name;
        EXPECT_EQ(stream.m_startIndex, c.startIndex) << c.name;
    }
}

// A PDU above the bound is skipped by its length as its bytes come, never
// buffered, and the PDU behind it is read.
TEST(PduLoop, PduAboveTheBoundIsSkippedAndTheStreamGoesOn) {
    dcmStream stream(0x3f);
    const uint32_t length = (4u << 20) + 10;
    const Bytes big = pdu(4, Bytes(length, 0x55), length) + releaseRq();
    uint32_t largest = 0;
    for (size_t at = 0; at < big.size(); at += 65536) {
        const size_t n = std::min<size_t>(65536, big.size() - at);
        ASSERT_TRUE(stream.m_buffer.append(big.data() + at, static_cast<uint32_t>(n)));
        EXPECT_TRUE(stream.runPdus({kS, kD}, 1));
        largest = std::max(largest, stream.m_buffer.capacity());
    }
    EXPECT_EQ(stream.m_lastPduType, 5);
    EXPECT_EQ(stream.m_buffer.length(), 0u);
    EXPECT_LE(largest, 65536u + 10u);
}

// A direction picked up in the middle searches its own bytes for its first
// PDU, however long the other direction stays silent, through one PDU of the
// longest it may carry; the line says how many bytes came before it. Past
// that budget nothing more is searched.
TEST(PduLoop, MidStreamSearchIsCountedAndBounded) {
    const uint64_t budget = 6 + static_cast<uint64_t>(kMaxPduLengthWithoutAssociation);
    struct Case {
        uint64_t before;     // bytes of no PDU before an A-RELEASE-RQ
        const char* line;    // the direction line's title, or empty
    };
    const Case cases[] = {
        {0, "the association began before the capture; the capture starts at a PDU, no bytes skipped"},
        {4097, "the association began before the capture; 4097 bytes skipped"},
        {100000, "the association began before the capture; 100000 bytes skipped"},
        {budget, "the association began before the capture; 4194310 bytes skipped"},
        {budget + 70000, ""},
    };
    for (const Case& c : cases) {
        WindowCapture window;
        dcmStream stream(0x3f);
        const Bytes bytes = Bytes(static_cast<size_t>(c.before), 0xFF) + releaseRq();
        uint32_t largest = 0;
        for (size_t at = 0, index = 1; at < bytes.size(); at += 1448, ++index) {
            const uint32_t n = static_cast<uint32_t>(std::min<size_t>(1448, bytes.size() - at));
            if (at == 0) stream.beginStream(bytes.data(), n, 1);
            EXPECT_TRUE(stream.receive(bytes.data() + at, n, {kS, kD}, static_cast<uint32_t>(index)));
            largest = std::max(largest, stream.m_buffer.capacity());
        }
        EXPECT_EQ(stream.m_lastPduType, *c.line ? 5 : 0) << c.before;
        EXPECT_LE(largest, 2 * 1448u) << c.before;
        const std::string text = window.text();
        if (*c.line) {
            EXPECT_NE(text.find(std::string(" ") + c.line + "\r\n"), std::string::npos) << text;
        } else {
            EXPECT_EQ(text, "") << c.before;
        }
    }
}

TEST(StreamBuffer, GrowsWithWhatArrivesAndGivesItsBlockBack) {
    StreamBuffer b;
    EXPECT_EQ(b.data(), nullptr);
    const uint8_t five[] = {1, 2, 3, 4, 5};
    ASSERT_TRUE(b.append(five, 5));
    EXPECT_EQ(b.capacity(), 5u);
    ASSERT_TRUE(b.append(five, 3));
    EXPECT_EQ(b.capacity(), 10u);  // 8 held, and half of the 5 held before
    b.consume(6);
    EXPECT_EQ(b.length(), 2u);
    EXPECT_EQ(b.at(0), 2);
    EXPECT_EQ(b.at(1), 3);
    EXPECT_EQ(b.at(2), 0);  // past the length: a zero byte
    ASSERT_TRUE(b.append(five, 5));  // fits once the rest moves down: no growth
    EXPECT_EQ(b.capacity(), 10u);
    EXPECT_EQ(b.length(), 7u);
    EXPECT_EQ(b.at(0), 2);
    EXPECT_EQ(b.at(2), 1);
    EXPECT_EQ(b.at(6), 5);
    b.consume(7);  // emptied: the block goes
    EXPECT_EQ(b.capacity(), 0u);
    EXPECT_EQ(b.data(), nullptr);
    ASSERT_TRUE(b.append(five, 5));
    b.resize(3);
    EXPECT_EQ(b.length(), 3u);
    b.resize(0);
    EXPECT_EQ(b.data(), nullptr);
    EXPECT_EQ(b.length(), 0u);
}

// A 64 KiB PDU arriving a few bytes at a time: the block stays within a small
// factor of what has arrived at every step.
TEST(StreamBuffer, NeverHoldsMuchMoreThanHasArrived) {
    StreamBuffer b;
    std::vector<uint8_t> bytes(65541, 0x40);
    for (uint32_t at = 0; at < bytes.size(); at += 7) {
        const uint32_t n = std::min<uint32_t>(7, static_cast<uint32_t>(bytes.size()) - at);
        ASSERT_TRUE(b.append(bytes.data() + at, n));
        EXPECT_LE(b.capacity(), b.length() + b.length() / 2 + 7);
    }
    EXPECT_EQ(b.length(), bytes.size());
}

namespace {

// A data set PDU of one last fragment carrying body.
Bytes dataPdu(const Bytes& body) { return pdu(4, be32(static_cast<uint32_t>(body.size() + 2)) + Bytes{1, 2} + body); }

// Whether every run of the loop found PDUs.
bool feed(dcmStream& stream, const Bytes& bytes, uint32_t index, size_t segment = 1448) {
    bool dicom = true;
    for (size_t at = 0; at < bytes.size(); at += segment) {
        const uint32_t n = static_cast<uint32_t>(std::min(segment, bytes.size() - at));
        stream.m_lastPacketIndex = index;
        dicom = stream.receive(bytes.data() + at, n, {kS, kD}, index) && dicom;
    }
    return dicom;
}

}  // namespace

// A hole inside a PDU whose header was read: the stream goes on at that PDU's
// end by its length, and the PDUs its body carries are never taken; behind a
// hole that takes a header the search never takes an A-ASSOCIATE while the
// association is live.
TEST(PduLoop, AfterAHoleTheStreamGoesOnWhereTheReceiverDoes) {
    const Bytes carrier = dataPdu(Bytes(40, 0x11) + emptyAssociateRq() + releaseRq());
    struct Case {
        const char* name;
        uint32_t heard;    // bytes of the carrier before the hole
        uint32_t missing;  // bytes in the hole
        bool released;     // the release the carrier holds is taken
    };
    const Case cases[] = {
        {"the hole behind the carrier's header: its end, then the abort", 20, 10, false},
        {"the hole ends where the carrier does", 20, static_cast<uint32_t>(carrier.size() - 20), false},
        {"the carrier's header in the hole: the search passes the request", 0, 10, true},
    };
    for (const Case& c : cases) {
        WindowCapture window;
        dcmStream stream(0x3f);
        feed(stream, emptyAssociateRq(), 1);
        feed(stream, Bytes(carrier.begin(), carrier.begin() + c.heard), 2);
        stream.onGap(c.missing, TcpStage::HoleSeen::Unknown, {kS, kD}, 3);
        EXPECT_TRUE(feed(stream, Bytes(carrier.begin() + c.heard + c.missing, carrier.end()) + abortPdu(), 3))
            << c.name;
        EXPECT_EQ(stream.m_lastPduType, 7) << c.name;
        const std::string text = window.text();
        EXPECT_EQ(text.find("AA_RQ", text.find("TCP gap")), std::string::npos) << c.name << "\n" << text;
        EXPECT_EQ(text.find("AR_RQ") != std::string::npos, c.released) << c.name << "\n" << text;
    }
}

// The header search after a hole examines each byte a bounded number of
// times: junk that once made it re-walk a candidate's items on every segment
// (a P-DATA-TF header of a long length, then items of two bytes each) costs
// sixteen times as much at 16 MiB as at 1 MiB.
TEST(PduLoop, HeaderSearchIsLinearInTheJunk) {
    uint64_t examined[2] = {0, 0};
    const uint32_t sizes[2] = {1u << 20, 16u << 20};
    for (int i = 0; i < 2; ++i) {
        dcmStream stream(0x3f);
        feed(stream, emptyAssociateRq(), 1);
        stream.onGap(100, TcpStage::HoleSeen::Unknown, {kS, kD}, 2);
        Bytes junk;
        junk.reserve(sizes[i] + 16);
        while (junk.size() < sizes[i]) {
            const Bytes head = Bytes{4, 0} + be32(0x00FFFFF0);
            junk.insert(junk.end(), head.begin(), head.end());
            for (int k = 0; k < 1000; ++k) {
                const Bytes item = be32(2) + Bytes{1, 0};
                junk.insert(junk.end(), item.begin(), item.end());
            }
        }
        // The junk read as a PDU may end in bytes no PDU begins with.
        feed(stream, junk, 3);
        examined[i] = stream.searchExamined();
        EXPECT_LE(examined[i], 4ull * sizes[i]) << sizes[i];
    }
    EXPECT_GT(examined[0], 0u);
    EXPECT_LE(examined[1], 17 * examined[0]) << examined[0] << " then " << examined[1];
}
