// The host's frame parsing: link layers, IPv4 and TCP into the packet record.
#include "capture/frame_parser.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using capture::FrameKind;
using capture::ParsedFrame;
typedef std::vector<uint8_t> Bytes;

namespace {

// An IPv4 datagram 10.0.0.1 -> 10.0.0.2, TCP 4000 -> 11112 with flags ACK|PSH,
// carrying "DATA"; optionally with 4 bytes of IP options.
Bytes ipv4Tcp(bool options = false) {
    const size_t ihl = options ? 24 : 20;
    Bytes ip(ihl, 0);
    ip[0] = static_cast<uint8_t>(0x40 | (ihl / 4));
    const uint16_t total = static_cast<uint16_t>(ihl + 20 + 4);
    ip[2] = static_cast<uint8_t>(total >> 8);
    ip[3] = static_cast<uint8_t>(total);
    ip[8] = 64;
    ip[9] = 6;
    const uint8_t src[] = {10, 0, 0, 1}, dst[] = {10, 0, 0, 2};
    std::memcpy(&ip[12], src, 4);
    std::memcpy(&ip[16], dst, 4);
    if (options) ip[20] = 1;  // NOP options
    Bytes tcp(20, 0);
    tcp[0] = 4000 >> 8;
    tcp[1] = 4000 & 0xFF;
    tcp[2] = 11112 >> 8;
    tcp[3] = 11112 & 0xFF;
    tcp[12] = 0x50;
    tcp[13] = 0x18;
    Bytes out = ip;
    out.insert(out.end(), tcp.begin(), tcp.end());
    const char* data = "DATA";
    out.insert(out.end(), data, data + 4);
    return out;
}

Bytes cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes ethernet(uint16_t type) {
    Bytes e(12, 0xAA);
    e.push_back(static_cast<uint8_t>(type >> 8));
    e.push_back(static_cast<uint8_t>(type));
    return e;
}

}  // namespace

TEST(FrameParser, LinkLayersIntoTheRecord) {
    const Bytes vlanTag = {0x00, 0x05, 0x08, 0x00};  // VLAN 5, then IPv4
    Bytes sll(16, 0);
    sll[14] = 0x08;
    Bytes sll2(20, 0);
    sll2[0] = 0x08;
    const Bytes nullLe = {2, 0, 0, 0}, loopBe = {0, 0, 0, 2};
    struct Case {
        const char* name;
        int link;
        Bytes frame;
    } cases[] = {
        {"Ethernet", 1, cat(ethernet(0x0800), ipv4Tcp())},
        {"Ethernet with padding", 1, cat(cat(ethernet(0x0800), ipv4Tcp()), Bytes(6, 0))},
        {"802.1Q", 1, cat(cat(ethernet(0x8100), vlanTag), ipv4Tcp())},
        {"QinQ", 1, cat(cat(cat(ethernet(0x88A8), {0, 1, 0x81, 0}), vlanTag), ipv4Tcp())},
        {"Linux cooked v1", 113, cat(sll, ipv4Tcp())},
        {"Linux cooked v2", 276, cat(sll2, ipv4Tcp())},
        {"BSD loopback", 0, cat(nullLe, ipv4Tcp())},
        {"OpenBSD loopback", 108, cat(loopBe, ipv4Tcp())},
        {"raw IP", 12, ipv4Tcp()},
        {"raw IPv4", 228, ipv4Tcp()},
        {"IPv4 options dropped", 1, cat(ethernet(0x0800), ipv4Tcp(true))},
    };
    for (const Case& c : cases) {
        ParsedFrame f;
        capture::parseFrame(c.link, c.frame.data(), c.frame.size(), 42, f);
        ASSERT_EQ(f.kind, FrameKind::Ipv4) << c.name;
        EXPECT_EQ(f.record[8], 0x45) << c.name;
        EXPECT_EQ(f.record[17], 6) << c.name;
        EXPECT_EQ(f.record[20], 10) << c.name;   // source address as on the wire
        EXPECT_EQ(f.record[27], 2) << c.name;    // last byte of the destination
        // Ports in host order, read back as little-endian words: 4000 and 11112.
        EXPECT_EQ(f.record[28] | (f.record[29] << 8), 4000) << c.name;
        EXPECT_EQ(f.record[30] | (f.record[31] << 8), 11112) << c.name;
        EXPECT_EQ(f.record[41], 0x18) << c.name;
        ASSERT_EQ(f.payloadLength, 4) << c.name;  // padding is never payload
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(f.payload), 4), "DATA") << c.name;
        EXPECT_FALSE(f.truncated) << c.name;
    }
}

TEST(FrameParser, SkippedAndBrokenFrames) {
    Bytes ipv6(40, 0);
    ipv6[0] = 0x60;
    Bytes fragment = ipv4Tcp();
    fragment[6] = 0x20;  // more fragments
    Bytes lyingIhl = ipv4Tcp();
    lyingIhl[0] = 0x4F;  // 60-byte header in a 48-byte datagram
    const Bytes whole = ipv4Tcp();
    const Bytes truncatedHeader(whole.begin(), whole.begin() + 12);
    Bytes shortTcp = ipv4Tcp();
    shortTcp[32] = 0xF0;  // TCP data offset of 60 bytes
    struct Case {
        const char* name;
        int link;
        Bytes frame;
        FrameKind kind;
    } cases[] = {
        {"IPv6 over Ethernet", 1, cat(ethernet(0x86DD), ipv6), FrameKind::Ipv6},
        {"IPv6 raw", 12, ipv6, FrameKind::Ipv6},
        {"ARP", 1, cat(ethernet(0x0806), Bytes(28, 0)), FrameKind::NotIp},
        {"fragment", 1, cat(ethernet(0x0800), fragment), FrameKind::Fragment},
        {"short Ethernet", 1, Bytes(10, 0), FrameKind::Malformed},
        {"header length past the datagram", 1, cat(ethernet(0x0800), lyingIhl), FrameKind::Malformed},
        {"TCP header past the datagram", 1, cat(ethernet(0x0800), shortTcp), FrameKind::Malformed},
        {"truncated IPv4 header", 12, truncatedHeader, FrameKind::Malformed},
    };
    for (const Case& c : cases) {
        ParsedFrame f;
        capture::parseFrame(c.link, c.frame.data(), c.frame.size(), 1, f);
        EXPECT_EQ(f.kind, c.kind) << c.name;
    }
}

TEST(FrameParser, SnapLengthCutsThePayload) {
    const Bytes frame = cat(ethernet(0x0800), ipv4Tcp());
    ParsedFrame f;
    capture::parseFrame(1, frame.data(), frame.size() - 2, 1, f);
    ASSERT_EQ(f.kind, FrameKind::Ipv4);
    EXPECT_TRUE(f.truncated);
    EXPECT_EQ(f.payloadLength, 2);
}

TEST(FrameParser, UdpIsDeliveredWithItsProtocol) {
    Bytes udp = ipv4Tcp();
    udp[9] = 17;
    ParsedFrame f;
    capture::parseFrame(12, udp.data(), udp.size(), 1, f);
    ASSERT_EQ(f.kind, FrameKind::Ipv4);
    EXPECT_EQ(f.record[17], 17);
    EXPECT_EQ(f.payloadLength, 0);
}
