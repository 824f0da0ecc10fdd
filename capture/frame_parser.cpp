#include "capture/frame_parser.h"

#include "support/wire.h"

#include <cstring>

namespace capture {
namespace {

constexpr uint16_t kEtherIpv4 = 0x0800;
constexpr uint16_t kEtherIpv6 = 0x86DD;
constexpr uint16_t kEtherVlan = 0x8100;
constexpr uint16_t kEtherQinQ = 0x88A8;
constexpr uint16_t kEtherQinQOld = 0x9100;

void putLE16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
void putLE32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Each decoder finds the network-layer start and its EtherType-like protocol;
// false when the frame is too short for its link header.
bool ethernet(const uint8_t* frame, size_t caplen, size_t& offset, uint16_t& etherType) {
    if (caplen < 14) return false;
    offset = 12;
    etherType = readBE16(frame + offset);
    offset += 2;
    while (etherType == kEtherVlan || etherType == kEtherQinQ || etherType == kEtherQinQOld) {
        if (caplen < offset + 4) return false;
        etherType = readBE16(frame + offset + 2);
        offset += 4;
    }
    return true;
}

bool linuxCooked(const uint8_t* frame, size_t caplen, size_t& offset, uint16_t& etherType) {
    if (caplen < 16) return false;
    etherType = readBE16(frame + 14);
    offset = 16;
    return true;
}

bool linuxCooked2(const uint8_t* frame, size_t caplen, size_t& offset, uint16_t& etherType) {
    if (caplen < 20) return false;
    etherType = readBE16(frame);
    offset = 20;
    return true;
}

bool bsdLoopback(const uint8_t* frame, size_t caplen, size_t& offset, uint16_t& etherType) {
    if (caplen < 4) return false;
    // The address family, in the capturing host's byte order for NULL and
    // network order for LOOP; either way AF_INET is 2 and IPv6 is 10, 24, 28 or 30.
    uint32_t family;
    std::memcpy(&family, frame, 4);
    const uint32_t swapped = (family >> 24) | ((family >> 8) & 0xFF00u) | ((family << 8) & 0xFF0000u) | (family << 24);
    if (family > 0xFFFF) family = swapped;
    offset = 4;
    etherType = family == 2 ? kEtherIpv4
                : (family == 10 || family == 24 || family == 28 || family == 30) ? kEtherIpv6
                                                                                  : 0;
    return true;
}

bool rawIp(const uint8_t* frame, size_t caplen, size_t& offset, uint16_t& etherType) {
    if (caplen < 1) return false;
    offset = 0;
    etherType = (frame[0] >> 4) == 6 ? kEtherIpv6 : (frame[0] >> 4) == 4 ? kEtherIpv4 : 0;
    return true;
}

struct LinkType {
    int dlt;  // libpcap's DLT value
    const char* name;
    bool (*networkLayer)(const uint8_t* frame, size_t caplen, size_t& offset, uint16_t& etherType);
};

// Every link type the host reads.
const LinkType kLinkTypes[] = {
    {0, "BSD loopback", bsdLoopback},      {1, "Ethernet", ethernet},
    {12, "raw IP", rawIp},                 {14, "raw IP", rawIp},
    {108, "OpenBSD loopback", bsdLoopback}, {113, "Linux cooked v1", linuxCooked},
    {228, "raw IPv4", rawIp},              {276, "Linux cooked v2", linuxCooked2},
};

const LinkType* findLinkType(int dlt) {
    for (const LinkType& t : kLinkTypes)
        if (t.dlt == dlt) return &t;
    return nullptr;
}

}  // namespace

bool supportedLinkType(int linkType) { return findLinkType(linkType) != nullptr; }

const char* linkTypeName(int linkType) {
    const LinkType* t = findLinkType(linkType);
    return t != nullptr ? t->name : "unknown";
}

void parseFrame(int linkType, const uint8_t* frame, size_t caplen, uint32_t frameNumber, ParsedFrame& out) {
    out.kind = FrameKind::NotIp;
    out.payload = nullptr;
    out.payloadLength = 0;
    out.truncated = false;
    out.protocol = 0;
    size_t ip = 0;
    uint16_t etherType = 0;
    const LinkType* link = findLinkType(linkType);
    // An interface of another kind in a pcapng file: nothing the plug-in reads.
    if (link == nullptr) return;
    if (!link->networkLayer(frame, caplen, ip, etherType)) {
        out.kind = FrameKind::Malformed;
        return;
    }
    if (etherType == kEtherIpv6) {
        out.kind = FrameKind::Ipv6;
        return;
    }
    if (etherType != kEtherIpv4) return;

    const size_t avail = caplen - ip;
    if (avail < 20 || (frame[ip] >> 4) != 4) {
        out.kind = FrameKind::Malformed;
        return;
    }
    const uint8_t* iph = frame + ip;
    const size_t ihl = static_cast<size_t>(iph[0] & 0x0F) * 4;
    size_t total = readBE16(iph + 2);
    // Large-send offload leaves 0 in the frames it captures before the card
    // cuts them: the datagram is then what the capture holds, as the
    // plug-in's own intake takes it.
    if (total == 0 && iph[9] == 6) total = avail;
    if (ihl < 20 || total < ihl || avail < ihl) {
        out.kind = FrameKind::Malformed;
        return;
    }
    const uint16_t fragment = readBE16(iph + 6);
    if ((fragment & 0x3FFF) != 0) {  // more-fragments flag or an offset
        out.kind = FrameKind::Fragment;
        return;
    }
    // Ethernet padding behind the IP datagram is never payload.
    size_t ipEnd = ip + total;
    if (ipEnd > caplen) {
        out.truncated = true;
        ipEnd = caplen;
    }

    std::memset(out.record, 0, sizeof out.record);
    putLE32(out.record, frameNumber);
    uint8_t* rip = out.record + kRecordPrefix;
    std::memcpy(rip, iph, 20);
    rip[0] = 0x45;  // options dropped: header length 20
    // A length that does not fit (an offloaded datagram over 64 KiB) stays 0.
    const size_t rewritten = total - ihl + 20;
    const uint16_t newTotal = rewritten > 0xFFFF ? 0 : static_cast<uint16_t>(rewritten);
    rip[2] = static_cast<uint8_t>(newTotal >> 8);
    rip[3] = static_cast<uint8_t>(newTotal);
    out.protocol = iph[9];
    out.ipOffset = ip;
    out.transportOffset = ip + ihl;

    const uint8_t* l4 = iph + ihl;
    const size_t l4len = ipEnd - (ip + ihl);
    if (out.protocol == 6) {
        if (l4len < 20) {
            out.kind = FrameKind::Malformed;
            return;
        }
        const size_t thl = static_cast<size_t>(l4[12] >> 4) * 4;
        if (thl < 20 || thl > l4len) {
            out.kind = FrameKind::Malformed;
            return;
        }
        uint8_t* tcp = rip + 20;
        std::memcpy(tcp, l4, thl);
        putLE16(tcp, readBE16(l4));
        putLE16(tcp + 2, readBE16(l4 + 2));
        out.payload = l4 + thl;
        out.payloadLength = static_cast<int32_t>(l4len - thl);
    } else {
        std::memcpy(rip + 20, l4, l4len < 60 ? l4len : 60);
    }
    putLE32(out.record + 4, static_cast<uint32_t>(out.payloadLength));
    out.kind = FrameKind::Ipv4;
}

}  // namespace capture
