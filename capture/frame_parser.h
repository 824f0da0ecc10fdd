// Turns one captured frame into the packet record the plug-in reads: an
// 8-byte host prefix, the IPv4 header rewritten to 20 bytes (options dropped,
// since the plug-in reads the TCP fields at fixed offsets), then the TCP
// header with its two port fields stored in host order.
#pragma once

#include <cstddef>
#include <cstdint>

namespace capture {

constexpr size_t kRecordPrefix = 8;
constexpr size_t kRecordCapacity = kRecordPrefix + 20 + 60;

enum class FrameKind {
    Ipv4,         // delivered: record and payload are set
    Ipv6,         // cannot be expressed in the record: skipped and counted
    NotIp,        // ARP and the like: skipped
    Fragment,     // an IPv4 fragment: the transport header is not whole
    Malformed,    // a header that does not fit or lies about its length
};

struct ParsedFrame {
    FrameKind kind = FrameKind::NotIp;
    uint8_t record[kRecordCapacity];
    uint8_t protocol = 0;
    const uint8_t* payload = nullptr;
    int32_t payloadLength = 0;
    bool truncated = false;  // the snap length cut bytes the IP header says are there
    // Where the IPv4 header and the transport header begin in the frame
    // (set for Ipv4 only).
    size_t ipOffset = 0, transportOffset = 0;
};

// Whether a libpcap link type is one the host reads.
bool supportedLinkType(int linkType);
const char* linkTypeName(int linkType);

// frame: the captured bytes (caplen of them). frameNumber goes into the prefix.
void parseFrame(int linkType, const uint8_t* frame, size_t caplen, uint32_t frameNumber, ParsedFrame& out);

}  // namespace capture
