// The TCP stage on its own: segments in, bytes and gaps out in sequence order.
#include "conversation/tcp_stage.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Writes what the stage releases as text: bytes as they are, a gap as
// "[gap N @I]" with its byte count and packet index, and "awaited" or
// "received" where the receiver's acknowledgement told.
struct TextSink : TcpStage::Sink {
    std::string text;
    std::vector<uint32_t> indexes;  // packet index of every byte run
    void onBytes(const uint8_t* data, uint32_t length, uint32_t packetIndex) override {
        text.append(reinterpret_cast<const char*>(data), length);
        indexes.push_back(packetIndex);
    }
    void onGap(uint32_t missing, TcpStage::HoleSeen receiver, uint32_t packetIndex) override {
        static const char* const seen[] = {"", " awaited", " received"};
        text += "[gap " + std::to_string(missing) + " @" + std::to_string(packetIndex) +
                seen[static_cast<int>(receiver)] + "]";
    }
};

struct Step {
    enum Kind { Syn, Data, Cut, Fin, Flush, Ack } kind;
    uint32_t seq;       // relative to the case's base sequence number; Ack: what the receiver acknowledges
    std::string bytes;  // Data/Cut: the captured payload
    uint32_t promised;  // Cut: the payload length the IP header promises
};

Step syn(uint32_t seq) { return {Step::Syn, seq, "", 0}; }
Step data(uint32_t seq, const char* bytes) { return {Step::Data, seq, bytes, 0}; }
Step cut(uint32_t seq, const char* bytes, uint32_t promised) { return {Step::Cut, seq, bytes, promised}; }
Step fin(uint32_t seq) { return {Step::Fin, seq, "", 0}; }
Step flush() { return {Step::Flush, 0, "", 0}; }
Step ack(uint32_t seq) { return {Step::Ack, seq, "", 0}; }

struct Case {
    const char* name;
    std::vector<Step> steps;
    std::string released;  // after the last step
    uint32_t duplicates, trimmed;
    TcpStage::Limits limits;
};

TcpStage::Limits defaultLimits() { return TcpStage::Limits{}; }
TcpStage::Limits tightLimits() {
    TcpStage::Limits limits;
    limits.maxHeldBytes = 6;
    limits.maxHeldSegments = 2;
    return limits;
}

// Runs a case from base sequence number base; packet indexes count steps from 1.
TextSink run(const Case& c, uint32_t base, TcpStage* out = nullptr) {
    TcpStage stage(c.limits);
    TextSink sink;
    uint32_t index = 0;
    for (const Step& step : c.steps) {
        ++index;
        const uint32_t seq = base + step.seq;
        const uint8_t* bytes = reinterpret_cast<const uint8_t*>(step.bytes.data());
        const uint32_t length = static_cast<uint32_t>(step.bytes.size());
        switch (step.kind) {
            case Step::Syn: stage.syn(seq); break;
            case Step::Data: stage.segment(seq, bytes, length, length, index, sink); break;
            case Step::Cut: stage.segment(seq, bytes, length, step.promised, index, sink); break;
            case Step::Fin: stage.close(true, seq, index, sink); break;
            case Step::Flush: stage.close(false, 0, index, sink); break;
            case Step::Ack: stage.advertised(seq, 0xFFFF, false); break;
        }
    }
    if (out != nullptr) *out = stage;
    return sink;
}

const std::vector<Case>& cases() {
    static const std::vector<Case> table = {
        {"in order", {syn(0), data(1, "abc"), data(4, "def"), fin(7)}, "abcdef", 0, 0, defaultLimits()},
        {"first segment without SYN", {data(100, "abc"), data(103, "def")}, "abcdef", 0, 0, defaultLimits()},
        {"duplicate segment", {syn(0), data(1, "abc"), data(1, "abc"), data(4, "def")}, "abcdef", 1, 0,
         defaultLimits()},
        {"duplicate of a held segment", {syn(0), data(4, "def"), data(4, "def"), data(1, "abc")}, "abcdef", 1, 0,
         defaultLimits()},
        {"overlap at the front", {syn(0), data(1, "abcd"), data(3, "cdef")}, "abcdef", 0, 1, defaultLimits()},
        {"overlap at the back", {syn(0), data(5, "efg"), data(1, "abcdef")}, "abcdefg", 0, 1, defaultLimits()},
        {"overlap on both ends", {syn(0), data(1, "ab"), data(6, "fg"), data(2, "bcdefg"), data(8, "h")},
         "abcdefgh", 1, 1, defaultLimits()},
        {"swapped segments", {syn(0), data(4, "def"), data(1, "abc"), data(7, "g")}, "abcdefg", 0, 0,
         defaultLimits()},
        {"hole filled late", {syn(0), data(1, "a"), data(3, "c"), data(4, "d"), data(5, "e"), data(2, "b")},
         "abcde", 0, 0, defaultLimits()},
        {"hole never filled, FIN", {syn(0), data(1, "ab"), data(5, "ef"), fin(7)}, "ab[gap 2 @3]ef", 0, 0,
         defaultLimits()},
        {"RST with a hole", {syn(0), data(1, "ab"), data(5, "ef"), data(9, "ij"), fin(11)},
         "ab[gap 2 @3]ef[gap 2 @4]ij", 0, 0, defaultLimits()},
        {"bytes missing before FIN", {syn(0), data(1, "ab"), fin(6)}, "ab[gap 3 @3]", 0, 0, defaultLimits()},
        {"stray RST far away", {syn(0), data(1, "ab"), fin(0x80000000u)}, "ab", 0, 0, defaultLimits()},
        {"unload with a hole", {syn(0), data(1, "ab"), data(4, "d"), flush()}, "ab[gap 1 @3]d", 0, 0,
         defaultLimits()},
        {"queue bound in bytes", {syn(0), data(1, "a"), data(3, "cdef"), data(8, "hij")}, "a[gap 1 @3]cdef",
         0, 0, tightLimits()},
        {"queue bound in segments", {syn(0), data(1, "a"), data(3, "c"), data(5, "e"), data(7, "g"), data(9, "i")},
         "a[gap 1 @3]c[gap 1 @4]e", 0, 0, tightLimits()},
        {"snap length cut", {syn(0), data(1, "ab"), cut(3, "cd", 5), data(8, "hi")}, "abcd[gap 3 @3]hi", 0, 0,
         defaultLimits()},
        {"snap length cut held", {syn(0), cut(3, "cd", 4), data(1, "ab"), data(7, "g")}, "abcd[gap 2 @2]g", 0, 0,
         defaultLimits()},
        {"repeated SYN", {syn(0), data(1, "ab"), syn(0), data(3, "c")}, "abc", 0, 0, defaultLimits()},
        // The receiver's acknowledgement at the hole's start: it waits for the
        // bytes; one past it: it got them, the capture did not.
        {"hole the receiver waits for", {syn(0), data(1, "ab"), ack(3), data(5, "ef"), fin(7)},
         "ab[gap 2 @4 awaited]ef", 0, 0, defaultLimits()},
        {"hole the receiver got", {syn(0), data(1, "ab"), data(5, "ef"), ack(4), fin(7)},
         "ab[gap 2 @3 received]ef", 0, 0, defaultLimits()},
        {"queue bound, receiver behind the hole",
         {syn(0), data(1, "a"), ack(1), data(3, "c"), data(5, "e"), data(7, "g"), data(9, "i")},
         "a[gap 1 @4 awaited]c[gap 1 @5 awaited]e", 0, 0, tightLimits()},
        {"snap length cut, acknowledged later", {syn(0), ack(1), cut(1, "ab", 4), ack(5), data(5, "e")},
         "ab[gap 2 @3 awaited]e", 0, 0, defaultLimits()},
    };
    return table;
}

TEST(TcpStage, CasesAtEverySequenceBase) {
    // Near zero, and straddling the 32-bit wrap so every case crosses it.
    for (uint32_t base : {0u, 1000u, 0xFFFFFFFCu, 0xFFFFFFFFu}) {
        for (const Case& c : cases()) {
            TcpStage stage;
            const TextSink sink = run(c, base, &stage);
            EXPECT_EQ(sink.text, c.released) << c.name << " at base " << base;
            EXPECT_EQ(stage.counters().duplicateSegments, c.duplicates) << c.name;
            EXPECT_EQ(stage.counters().trimmedSegments, c.trimmed) << c.name;
        }
    }
}

TEST(TcpStage, HeldBytesCarryTheirOwnPacketIndex) {
    const Case c{"", {syn(0), data(4, "def"), data(7, "g"), data(1, "abc")}, "", 0, 0, defaultLimits()};
    const TextSink sink = run(c, 5);
    EXPECT_EQ(sink.text, "abcdefg");
    EXPECT_EQ(sink.indexes, (std::vector<uint32_t>{4, 2, 3}));
}

TEST(TcpStage, HoldsWhatWaitsAndCountsIt) {
    TcpStage stage;
    TextSink sink;
    stage.syn(10);
    stage.segment(21, reinterpret_cast<const uint8_t*>("xyz"), 3, 3, 1, sink);
    stage.segment(31, reinterpret_cast<const uint8_t*>("uv"), 2, 2, 2, sink);
    EXPECT_EQ(stage.heldBytes(), 5u);
    EXPECT_EQ(stage.heldSegments(), 2u);
    EXPECT_TRUE(sink.text.empty());
    EXPECT_TRUE(stage.startedAtSyn());
    EXPECT_EQ(stage.heldCost(), TcpStage::segmentCost(3) + TcpStage::segmentCost(2));
    // A SYN inside the connection is ignored until the receiver's SYN-ACK
    // acknowledges it: then what the old connection held is gone.
    stage.syn(5000);
    EXPECT_EQ(stage.heldBytes(), 5u);
    EXPECT_FALSE(stage.confirm(5000));
    EXPECT_TRUE(stage.confirm(5001));
    EXPECT_EQ(stage.heldBytes(), 0u);
    EXPECT_EQ(stage.heldCost(), 0u);
    EXPECT_TRUE(sink.text.empty());
}

}  // namespace

namespace {

// A checksum whose verdict is set by the test, counting how often it is asked.
struct FixedChecksum : TcpStage::Checksum {
    explicit FixedChecksum(Verdict v) : value(v) {}
    Verdict verdict() const override {
        ++asked;
        return value;
    }
    Verdict value;
    mutable int asked = 0;
};

void sendSummed(TcpStage& stage, uint32_t seq, const std::string& bytes, const FixedChecksum& sum, uint32_t index,
                TextSink& sink) {
    TcpStage::Segment s;
    s.seq = seq;
    s.captured = s.promised = static_cast<uint32_t>(bytes.size());
    s.checksum = &sum;
    stage.segment(s, reinterpret_cast<const uint8_t*>(bytes.data()), index, sink);
}

}  // namespace

// Where the direction's sums are right, a segment with a wrong one waits and
// the right copy of the same bytes takes its place; where nearly all are
// wrong (offloaded on the capturing host, one right now and then) a wrong
// one is taken at once, and past the judgement the sums are no longer asked.
TEST(TcpStageChecksums, AWrongSumWaitsOnlyWhereTheSumsAreRight) {
    const FixedChecksum right(TcpStage::Checksum::Right), wrong(TcpStage::Checksum::Wrong);
    {
        TcpStage stage;
        TextSink sink;
        stage.syn(0);
        for (uint32_t i = 0; i < 4; ++i) sendSummed(stage, 1 + i, "a", right, i + 1, sink);
        sendSummed(stage, 5, "X", wrong, 5, sink);
        EXPECT_EQ(sink.text, "aaaa");
        sendSummed(stage, 5, "b", right, 6, sink);
        EXPECT_EQ(sink.text, "aaaab");
    }
    {
        TcpStage stage;
        TextSink sink;
        stage.syn(0);
        sendSummed(stage, 1, "a", right, 1, sink);
        uint32_t seq = 2;
        for (uint32_t i = 0; i < 200; ++i) sendSummed(stage, seq++, "b", wrong, i + 2, sink);
        EXPECT_EQ(sink.text, "a" + std::string(200, 'b'));
        const int askedBefore = wrong.asked;
        sendSummed(stage, seq, "c", wrong, 300, sink);
        EXPECT_EQ(wrong.asked, askedBefore);  // judged offloaded: not summed any more
        EXPECT_EQ(sink.text.back(), 'c');
    }
}
