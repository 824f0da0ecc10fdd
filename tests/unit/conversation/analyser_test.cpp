// The stream table: records per sender, abandoned streams and their report,
// FIN, memory failures, and the packet intake of the exports.
#include "conversation/analyser.h"
#include "face/exports.h"
#include "account/log_entry.h"

#include "pdu_test_util.h"
#include "platform/host_api.h"
#include "segment_feed.h"
#include "window_capture.h"

#include <gtest/gtest.h>

namespace {

const EndpointKey kScu = makeEndpointKey(kLoopback, 40000);
const EndpointKey kScp = makeEndpointKey(kLoopback, 11112);

// "DICOM协议数据异常" in GBK.
const char kBroken[] = "DICOM\xD0\xAD\xD2\xE9\xCA\xFD\xBE\xDD\xD2\xEC\xB3\xA3";

void send(SegmentFeed& feed, const Bytes& b, uint32_t index, EndpointKey from = kScu, EndpointKey to = kScp) {
    feed.send(b, index, from, to);
}

}  // namespace

TEST(Analyser, NonDicomStreamIsAbandonedSilentlyAboveThresholdZero) {
    WindowCapture window;
    dcmAnalyse a;
    SegmentFeed feed(a);
    send(feed, Bytes{'G', 'E', 'T', ' ', '/'}, 1);
    // Its entry stays, holding no record.
    const uint64_t held = a.heldBytes();
    EXPECT_NE(held, 0u);
    EXPECT_FALSE(followed(a, kScu));
    send(feed, Bytes{0x01, 0, 0, 0, 0, 0x44}, 2);  // later payload is ignored, even a PDU type
    EXPECT_EQ(a.heldBytes(), held);
    feed.fin(kScu, kScp, 3);
    EXPECT_EQ(a.heldBytes(), 0u);
    EXPECT_EQ(window.text(), "");
}

TEST(Analyser, AbandonedStreamReportAtThresholdZero) {
    WindowCapture window;
    theLogger().setThreshold(0);
    dcmAnalyse a;
    SegmentFeed feed(a);
    testing::internal::CaptureStdout();
    send(feed, Bytes{0x80, 1, 2}, 17);
    const std::string dump = testing::internal::GetCapturedStdout();
    const std::string text = window.text();
    EXPECT_NE(text.find("] - Idx:17\r\n127.0.0.1:40000 ---> 127.0.0.1:11112 " + std::string(kBroken) +
                        " type=-128,len=3\r\n\r\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(dump, "Output Binary data,size=3, lines=1\r\n80 01 02 " + std::string(13 * 3, ' ') + "; ...\r\n");
}

TEST(Analyser, StreamBrokenAfterPDataIsReportedAtThresholdTwo) {
    WindowCapture window;
    dcmAnalyse a;
    SegmentFeed feed(a);
    testing::internal::CaptureStdout();
    send(feed, pdu(4, Bytes(12, 0)) + Bytes(70, 0x99), 4);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");  // no hex dump above threshold 0
    const std::string text = window.text();
    EXPECT_NE(text.find(std::string(kBroken) + " type=-103,len=70\r\n\r\n"), std::string::npos) << text;
    // The report carries the index of the run the broken bytes belong to.
    EXPECT_NE(text.find("Idx:4\r\n"), std::string::npos);
}

TEST(Analyser, RecordsPerSenderAndFin) {
    dcmAnalyse a;
    SegmentFeed feed(a);
    send(feed, pdu(5, Bytes(4, 0)), 1);
    send(feed, pdu(6, Bytes(4, 0)), 2, kScp, kScu);
    EXPECT_TRUE(followed(a, kScu));
    EXPECT_TRUE(followed(a, kScp));
    feed.fin(makeEndpointKey(kLoopback2, 1), kScp, 3);  // FIN from an endpoint that never sent payload
    EXPECT_TRUE(followed(a, kScu));
    EXPECT_TRUE(followed(a, kScp));
    feed.fin(kScu, kScp, 4);
    EXPECT_FALSE(followed(a, kScu));
    EXPECT_TRUE(followed(a, kScp));
    a.clear();
    EXPECT_EQ(a.heldBytes(), 0u);
}

TEST(Analyser, TheCaptureEndRunsTheRecordsInKeyOrder) {
    WindowCapture window;
    dcmAnalyse a;
    SegmentFeed feed(a);
    // A P-DATA-TF whose one PDV is a command fragment that is not the last.
    const Bytes fragment = pdu(4, Bytes{0, 0, 0, 6, 1, 0x01, 0, 0, 0, 0});
    const uint16_t ports[] = {40003, 40001, 40004, 40002};
    for (uint16_t port : ports) send(feed, fragment, port, makeEndpointKey(kLoopback, port), kScp);
    EXPECT_EQ(window.text().find("the capture ended"), std::string::npos);
    a.clear();
    const std::string text = window.text();
    size_t last = 0;
    for (const char* sender : {"127.0.0.1:40001 ", "127.0.0.1:40002 ", "127.0.0.1:40003 ", "127.0.0.1:40004 "}) {
        const size_t at = text.find(sender);
        ASSERT_NE(at, std::string::npos) << sender << text;
        EXPECT_GT(at, last) << sender << text;
        last = at;
    }
    EXPECT_NE(text.find("the capture ended before its last fragment"), std::string::npos) << text;
}

TEST(Analyser, MemoryFailures) {
    WindowCapture window;
    dcmAnalyse a;
    SegmentFeed feed(a);
    failNextStreamAllocation(true);
    send(feed, pdu(5, Bytes(4, 0)), 1);
    EXPECT_EQ(a.heldBytes(), 0u);  // dropped silently; the next packet tries again
    EXPECT_EQ(window.text(), "");
    feed.resendFrom(kScu, kScp, 10);
    send(feed, Bytes{5, 0, 0, 0}, 2);
    EXPECT_TRUE(followed(a, kScu));
    failNextStreamBufferAllocation(true);
    send(feed, Bytes{0, 4, 0, 0, 0, 0}, 3);
    EXPECT_EQ(window.text(), "[Error] Faile to alloc memory!\r\n");
    EXPECT_TRUE(followed(a, kScu));  // the emptied buffer ran no PDU, so the stream is still followed
    send(feed, pdu(6, Bytes(4, 0)), 4);
    EXPECT_TRUE(followed(a, kScu));
}

TEST(PacketIntake, FlagsAndProtocols) {
    WindowCapture window;
    theLogger().setThreshold(0);  // every abandoned stream is reported, so data calls show
    testing::internal::CaptureStdout();
    Trawlex_PlugIn_init(0);
    const Bytes junk = {0x16, 3, 3};
    struct Case {
        const char* name;
        uint8_t protocol;
        uint8_t flags;
        size_t payload;
        bool report;      // a data call was made (the junk is reported)
        bool entryAfter;  // an entry exists for the sender afterwards
    } cases[] = {
        {"UDP with payload", 17, 0x10, 3, false, false},
        {"ACK without payload", 6, 0x10, 0, false, false},
        {"payload without ACK", 6, 0x02, 3, false, false},
        {"ACK with payload", 6, 0x18, 3, true, true},
        {"ACK FIN and payload: data then close", 6, 0x11, 3, true, false},
    };
    uint16_t port = 5000;
    for (const Case& c : cases) {
        const std::string before = window.text();
        const uint64_t heldBefore = theAnalyser().heldBytes();
        ++port;
        // The connection begins with its SYN, so its first payload is where its stream begins.
        const Bytes syn = hostRecord(c.protocol, kLoopback, port, kLoopback2, 104, 0x02);
        Trawlex_PlugIn_onDataEx(syn.data(), nullptr, 0, 0);
        Bytes record = hostRecord(c.protocol, kLoopback, port, kLoopback2, 104, c.flags);
        setSequence(record, 1);
        Trawlex_PlugIn_onDataEx(record.data(), junk.data(), static_cast<int32_t>(c.payload), 0);
        const std::string added = window.text().substr(before.size());
        EXPECT_EQ(added.find("Idx:0\r\n127.0.0.1:" + std::to_string(port) + " ---> 127.0.0.2:104 ") !=
                      std::string::npos,
                  c.report)
            << c.name << "\n" << added;
        EXPECT_EQ(theAnalyser().heldBytes() > heldBefore, c.entryAfter) << c.name;
    }
    // A FIN alone removes the abandoned entry, the only one left; the two
    // directions have different keys.
    EXPECT_NE(theAnalyser().heldBytes(), 0u);
    const Bytes fin = hostRecord(6, kLoopback, 5004, kLoopback2, 104, 0x01);
    Trawlex_PlugIn_onDataEx(fin.data(), nullptr, 0, 9);
    EXPECT_EQ(theAnalyser().heldBytes(), 0u);
    // onData carries no index: the plain timestamp line.
    const std::string before = window.text();
    const Bytes synAck = hostRecord(6, kLoopback2, 104, kLoopback, 6000, 0x12);
    Trawlex_PlugIn_onData(synAck.data(), nullptr, 0);
    Bytes ack = hostRecord(6, kLoopback2, 104, kLoopback, 6000, 0x10);
    setSequence(ack, 1);
    Trawlex_PlugIn_onData(ack.data(), junk.data(), 3);
    const std::string added = window.text().substr(before.size());
    EXPECT_NE(added.find("] - \r\n127.0.0.2:104 ---> 127.0.0.1:6000 "), std::string::npos) << added;
    EXPECT_EQ(Trawlex_PlugIn_init(0), 1);
    EXPECT_EQ(theAnalyser().heldBytes(), 0u);
    testing::internal::GetCapturedStdout();
}

TEST(PacketIntake, SetHwndSelectsTheWindowOrNothing) {
    HWND window = trawlex_host::create_edit_control(true);
    EXPECT_EQ(Trawlex_PlugIn_setHwnd(window), 3);
    EXPECT_EQ(theLogger().threshold(), 2);
    EXPECT_EQ(Trawlex_PlugIn_setHwnd(nullptr), 0);
    trawlex_host::destroy_window(window);
}

// Connections that end by RST leave nothing in the table: not the records of
// either direction, not a SYN seen, not a segment held behind a hole.
TEST(PacketIntake, ResetEndsBothDirections) {
    WindowCapture window;
    Trawlex_PlugIn_init(0);
    const Bytes request = pdu(5, Bytes(4, 0));
    for (uint16_t port = 20000; port < 21000; ++port) {
        const Bytes syn = hostRecord(6, kLoopback, port, kLoopback2, 104, 0x02);
        const Bytes synAck = hostRecord(6, kLoopback2, 104, kLoopback, port, 0x12);
        Trawlex_PlugIn_onDataEx(syn.data(), nullptr, 0, 1);
        Trawlex_PlugIn_onDataEx(synAck.data(), nullptr, 0, 2);
        Bytes data = hostRecord(6, kLoopback, port, kLoopback2, 104, 0x18);
        setSequence(data, 1);
        Trawlex_PlugIn_onDataEx(data.data(), request.data(), static_cast<int32_t>(request.size()), 3);
        Bytes answer = hostRecord(6, kLoopback2, 104, kLoopback, port, 0x18);
        setSequence(answer, 1);
        Trawlex_PlugIn_onDataEx(answer.data(), request.data(), static_cast<int32_t>(request.size()), 4);
        setSequence(data, 100);  // held: bytes before it are missing
        Trawlex_PlugIn_onDataEx(data.data(), request.data(), static_cast<int32_t>(request.size()), 5);
        const Bytes reset = hostRecord(6, kLoopback, port, kLoopback2, 104, 0x14);
        Trawlex_PlugIn_onDataEx(reset.data(), nullptr, 0, 6);
    }
    EXPECT_EQ(theAnalyser().heldBytes(), 0u);
    EXPECT_EQ(theAnalyser().pendingSynCount(), 0u);
}

namespace {

// Records that completed a PDU and hold an unfinished one: 60,000 of its
// 65,535 bytes, one PDV item whose fragment goes on (the fragment's bytes are
// held in the message being assembled).
const Bytes kUnfinishedPdu = pdu(4, Bytes{0, 0, 0xFF, 0xFB, 1, 0} + Bytes(60000 - 6, 0), 65535);
const Bytes kAfterAPdu = pdu(5, Bytes(4, 0)) + kUnfinishedPdu;

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

EndpointKey sender(int i) { return makeEndpointKey(0x0100000A + (static_cast<uint32_t>(i) << 24), 4000); }

}  // namespace

// At the bound on records, at the memory budget and after the idle interval
// the least recently active records go, each with one line saying why and
// naming the message it cut;
// every other record is still followed.
TEST(StreamTable, BoundsDropTheLeastRecentlyActive) {
    struct Case {
        const char* name;
        StreamLimits limits;
        int senders;
        int64_t secondsApart;
        int dropped;  // the oldest these many (at least, for the memory budget)
        const char* reason;
    } cases[] = {
        {"records", {1ull << 30, 4, 1800}, 10, 0, 6, "the bound of 4 stream records is reached"},
        {"memory", {1ull << 20, 1000, 1800}, 20, 0, 3, "the memory budget of 1 MiB for all streams is reached"},
        {"idle", {1ull << 30, 1000, 1800}, 5, 1000, 3, "no packet for 1800 seconds"},
    };
    for (const Case& c : cases) {
        WindowCapture window;
        dcmAnalyse a;
        SegmentFeed feed(a);
        a.setLimits(c.limits);
        for (int i = 0; i < c.senders; ++i) {
            trawlex_host::set_clock(1700000000 + i * c.secondsApart, 0);
            send(feed, kAfterAPdu, static_cast<uint32_t>(i), sender(i), kScp);
        }
        const std::string text = window.text();
        int gone = 0;
        while (gone < c.senders && !followed(a, sender(gone))) ++gone;
        EXPECT_GE(gone, c.dropped) << c.name;
        EXPECT_EQ(count(text, " dropped: "), static_cast<size_t>(gone)) << c.name << "\n" << text;
        // Each holds an unfinished PDV: the message it cut is named.
        EXPECT_NE(text.find("[Error] Stream 10.0.0.1:4000 ---> 127.0.0.1:11112 dropped: " + std::string(c.reason) +
                            "; message lost: a data set whose command was lost\r\n"),
                  std::string::npos)
            << c.name << "\n" << text;
        for (int i = gone; i < c.senders; ++i) EXPECT_TRUE(followed(a, sender(i))) << c.name << " " << i;
        if (c.limits.memoryBytes > (1ull << 20)) {
            EXPECT_EQ(gone, c.dropped) << c.name;
        }
        EXPECT_LE(a.heldBytes(), c.limits.memoryBytes) << c.name;
    }
    trawlex_host::use_wall_clock();
}

// A record that keeps sending stays however old the others are; a record
// dropped and heard from again starts afresh.
TEST(StreamTable, ActivityKeepsARecord) {
    WindowCapture window;
    dcmAnalyse a;
    SegmentFeed feed(a);
    a.setLimits({1ull << 30, 3, 1800});
    send(feed, kAfterAPdu, 1, sender(0), kScp);
    for (int i = 1; i < 6; ++i) {
        send(feed, Bytes(10, 0), 1, sender(0), kScp);  // more of sender 0's PDU
        send(feed, kAfterAPdu, 1, sender(i), kScp);
    }
    EXPECT_TRUE(followed(a, sender(0)));
    EXPECT_TRUE(followed(a, sender(5)));
    int live = 0;
    for (int i = 0; i < 6; ++i) live += followed(a, sender(i)) ? 1 : 0;
    EXPECT_EQ(live, 3);
    EXPECT_EQ(count(window.text(), " dropped: "), 3u);
}

// Streams that never completed a PDU (a flood of spoofed headers) are summed
// up at the 1st, 10th, 100th ... drop rather than given a line each.
TEST(StreamTable, StreamsThatNeverBeganAreSummedUp) {
    WindowCapture window;
    dcmAnalyse a;
    SegmentFeed feed(a);
    a.setLimits({1ull << 30, 4, 1800});
    for (int i = 0; i < 125; ++i) send(feed, Bytes{4, 0, 0, 0, 0xFF, 0xFF}, 1, sender(i), kScp);
    EXPECT_EQ(window.text(),
              "[Error] Streams dropped before their first whole PDU: 1 so far, the last 10.0.0.1:4000 ---> "
              "127.0.0.1:11112: the bound of 4 stream records is reached\r\n"
              "[Error] Streams dropped before their first whole PDU: 10 so far, the last 10.0.0.10:4000 ---> "
              "127.0.0.1:11112: the bound of 4 stream records is reached\r\n"
              "[Error] Streams dropped before their first whole PDU: 100 so far, the last 10.0.0.100:4000 ---> "
              "127.0.0.1:11112: the bound of 4 stream records is reached\r\n");
    int live = 0;
    for (int i = 0; i < 125; ++i) live += followed(a, sender(i)) ? 1 : 0;
    EXPECT_EQ(live, 4);
}

TEST(StreamTable, LimitsFromTheDebugConfiguration) {
    struct Case {
        const char* text;
        uint64_t memory;
        uint32_t records, idle;
    } cases[] = {
        {"", kDefaultMemoryBytes, sizeof(void*) == 4 ? 233016u : 932067u, kDefaultIdleSeconds},
        {"mem=64 streams=500 idle=60", 64ull << 20, 500, 60},
        {"l=2 MEM=\"128\" t=view", 128ull << 20, 116508, kDefaultIdleSeconds},
        {"mem=1048576", 1ull << 40, kMaxRecords, kDefaultIdleSeconds},
        {"mem=0 streams=-3 idle=x1", kDefaultMemoryBytes, kDefaultRecords, kDefaultIdleSeconds},
        {"mem=99999999999999 streams=1", kDefaultMemoryBytes, 1, kDefaultIdleSeconds},
    };
    for (const Case& c : cases) {
        const StreamLimits l = parseStreamLimits(c.text);
        EXPECT_EQ(l.memoryBytes, c.memory) << c.text;
        EXPECT_EQ(l.records, c.records) << c.text;
        EXPECT_EQ(l.idleSeconds, c.idle) << c.text;
    }
}

// The table of SYNs still waiting for a record is full and its oldest entry
// is the SYN a SYN-ACK now answers: the SYN-ACK's own entry pushes out the
// next oldest instead, so the answered SYN stays (and the entry the SYN-ACK
// updates is never one just freed).
TEST(PendingSyns, ASynAckKeepsTheSynItAnswersInAFullTable) {
    dcmAnalyse a;
    SegmentFeed feed(a);
    TcpSegment syn;
    syn.flags = kTcpSyn;
    syn.seq = 1000;
    a.onSegment(syn, kScu, kScp, 1);
    const auto flooder = [](uint32_t i) { return makeEndpointKey(0x0A000000 + i, 60000); };
    for (uint32_t i = 1; i < 65536; ++i) a.onSegment(syn, flooder(i), kScp, 1 + i);
    ASSERT_EQ(a.pendingSynCount(), 65536u);
    TcpSegment synAck;
    synAck.flags = kTcpSyn | kTcpAck;
    synAck.seq = 5000;
    synAck.ack = 1001;
    synAck.window = 65535;
    a.onSegment(synAck, kScp, kScu, 70000);
    EXPECT_EQ(a.pendingSynCount(), 65536u);
    EXPECT_TRUE(a.hasPendingSyn(Direction{kScu, kScp}));
    EXPECT_TRUE(a.hasPendingSyn(Direction{kScp, kScu}));
    EXPECT_FALSE(a.hasPendingSyn(Direction{flooder(1), kScp}));
    EXPECT_TRUE(a.hasPendingSyn(Direction{flooder(2), kScp}));
}
