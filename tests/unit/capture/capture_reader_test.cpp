// The capture library's plain interface: frames read from pcap and pcapng
// alike, each with its own link type, and the TCP/IPv4 layers found in them.
#include "capture/capture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

std::string capturePath(const std::string& name) { return std::string(TRAWLEX_SOURCE_DIR) + "/tests/data/captures/" + name; }

struct Read {
    capture::Frame frame;
    std::vector<uint8_t> bytes;
};

std::vector<Read> readAll(const std::string& path) {
    std::string error;
    std::unique_ptr<capture::Reader> reader = capture::Reader::open(path, error);
    EXPECT_TRUE(reader) << error;
    std::vector<Read> frames;
    if (!reader) return frames;
    capture::Frame f;
    while (reader->next(f)) frames.push_back({f, std::vector<uint8_t>(f.bytes, f.bytes + f.length)});
    EXPECT_EQ(reader->error(), "") << path;
    // A frame's bytes last until the next read: the copies stand in for them.
    for (Read& r : frames) r.frame.bytes = r.bytes.data();
    return frames;
}

}  // namespace

TEST(CaptureReader, PcapAndPcapngGiveTheSameFrames) {
    const std::vector<Read> pcap = readAll(capturePath("store_two.pcap"));
    const std::vector<Read> pcapng = readAll(capturePath("store_two.pcapng"));
    ASSERT_GT(pcap.size(), 10u);
    ASSERT_EQ(pcap.size(), pcapng.size());
    for (size_t i = 0; i < pcap.size(); ++i) {
        const capture::Frame &a = pcap[i].frame, &b = pcapng[i].frame;
        EXPECT_EQ(a.index, i + 1);
        EXPECT_EQ(b.index, i + 1);
        EXPECT_EQ(a.seconds, b.seconds) << i;
        EXPECT_EQ(a.micros, b.micros) << i;
        EXPECT_EQ(a.linkType, 1);
        EXPECT_EQ(b.linkType, 1);
        EXPECT_EQ(a.originalLength, b.originalLength) << i;
        EXPECT_EQ(pcap[i].bytes, pcapng[i].bytes) << i;
    }
}

// two_links.pcapng: Ethernet frames, then raw IP ones; every frame is a
// loopback TCP segment whose layers are found whatever its link.
TEST(CaptureReader, EachFrameHasItsInterfacesLinkType) {
    const std::vector<Read> frames = readAll(capturePath("two_links.pcapng"));
    ASSERT_EQ(frames.size(), 62u);
    for (const Read& r : frames) {
        const bool ethernet = r.frame.index <= 20;
        EXPECT_EQ(r.frame.linkType, ethernet ? 1 : 12) << r.frame.index;
        capture::Ipv4Tcp layers;
        ASSERT_TRUE(capture::ipv4Tcp(r.frame, layers)) << r.frame.index;
        EXPECT_EQ(layers.ipOffset, ethernet ? 14u : 0u);
        const uint8_t loopback[] = {127, 0, 0, 1};
        EXPECT_EQ(std::memcmp(layers.sourceAddress, loopback, 4), 0);
        EXPECT_EQ(layers.payloadOffset + layers.payloadLength, r.frame.length) << r.frame.index;
    }
}

// Offsets past a VLAN tag and IP options, ports in host order, and the
// frames that are not a whole TCP/IPv4 segment.
TEST(CaptureReader, Ipv4TcpLayersAreWhereTheHeadersSay) {
    std::vector<uint8_t> frame(12, 0xAA);
    const uint8_t vlan[] = {0x81, 0x00, 0x00, 0x05, 0x08, 0x00};
    frame.insert(frame.end(), vlan, vlan + sizeof vlan);
    const size_t ip = frame.size();
    const uint8_t ipHeader[24] = {0x46, 0, 0, 24 + 32 + 3, 0, 0, 0, 0, 64, 6, 0, 0, 10, 0, 0, 1, 10, 0, 0, 2, 1, 1, 1, 1};
    frame.insert(frame.end(), ipHeader, ipHeader + sizeof ipHeader);
    uint8_t tcp[32] = {0x0F, 0xA0, 0x2B, 0x68};  // 4000 -> 11112
    tcp[12] = 0x80;                              // 32 bytes: 12 of options
    frame.insert(frame.end(), tcp, tcp + sizeof tcp);
    frame.insert(frame.end(), {'A', 'B', 'C'});
    frame.insert(frame.end(), 4, 0);  // Ethernet padding

    capture::Frame f;
    f.linkType = 1;
    f.bytes = frame.data();
    f.length = static_cast<uint32_t>(frame.size());
    capture::Ipv4Tcp layers;
    ASSERT_TRUE(capture::ipv4Tcp(f, layers));
    EXPECT_EQ(layers.ipOffset, ip);
    EXPECT_EQ(layers.ipHeaderLength, 24u);
    EXPECT_EQ(layers.tcpOffset, ip + 24);
    EXPECT_EQ(layers.tcpHeaderLength, 32u);
    EXPECT_EQ(layers.payloadOffset, ip + 56);
    EXPECT_EQ(layers.payloadLength, 3u);
    EXPECT_EQ(layers.sourcePort, 4000);
    EXPECT_EQ(layers.destinationPort, 11112);
    EXPECT_EQ(layers.destinationAddress[3], 2);
    EXPECT_FALSE(layers.truncated);

    struct Case {
        const char* what;
        size_t at;
        uint8_t value;
    } notTcp[] = {
        {"UDP", ip + 9, 17},
        {"a fragment", ip + 6, 0x20},
        {"not IP behind the tag", 16, 0x86},
    };
    for (const Case& c : notTcp) {
        std::vector<uint8_t> changed = frame;
        changed[c.at] = c.value;
        f.bytes = changed.data();
        EXPECT_FALSE(capture::ipv4Tcp(f, layers)) << c.what;
    }
}

TEST(CaptureReader, ANonCaptureIsRefusedNamingTheFile) {
    std::string error;
    EXPECT_FALSE(capture::Reader::open(capturePath("README.md"), error));
    EXPECT_EQ(error.rfind(capturePath("README.md") + ": not a readable pcap or pcapng capture", 0), 0u) << error;
}
