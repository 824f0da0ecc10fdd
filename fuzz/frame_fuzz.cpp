// The replay host's frame parsing for each link type it reads. Input: byte 0
// picks the link type, the rest is the captured frame. Whatever the frame, a
// delivered packet's payload lies inside the frame and the record says TCP or
// another protocol consistently.
#include "capture/frame_parser.h"

#include <cstdlib>
#include <cstring>

namespace {

// libpcap's DLT values the host reads, and one it does not.
const int kLinkTypes[] = {0, 1, 12, 14, 108, 113, 228, 276, 147};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const int linkType = kLinkTypes[data[0] % (sizeof kLinkTypes / sizeof kLinkTypes[0])];
    // The frame in a block of its own size, so a read past its end is caught.
    const size_t caplen = size - 1;
    uint8_t* frame = new uint8_t[caplen];
    std::memcpy(frame, data + 1, caplen);
    capture::ParsedFrame parsed;
    capture::parseFrame(linkType, frame, caplen, 7, parsed);
    if (parsed.kind == capture::FrameKind::Ipv4) {
        if (parsed.payloadLength < 0) std::abort();
        if (parsed.payloadLength > 0) {
            if (parsed.payload < frame || parsed.payload + parsed.payloadLength > frame + caplen) std::abort();
        }
        if (parsed.record[17] != parsed.protocol) std::abort();
    }
    delete[] frame;
    return 0;
}
