#include "capture/capture.h"

#include "capture/capture_source.h"
#include "capture/frame_parser.h"

#include <cstring>

namespace capture {

bool ipv4Tcp(const Frame& frame, Ipv4Tcp& out) {
    ParsedFrame parsed;
    parseFrame(frame.linkType, frame.bytes, frame.length, frame.index, parsed);
    if (parsed.kind != FrameKind::Ipv4 || parsed.protocol != 6) return false;
    const uint8_t* ip = frame.bytes + parsed.ipOffset;
    out.ipOffset = parsed.ipOffset;
    out.ipHeaderLength = parsed.transportOffset - parsed.ipOffset;
    out.tcpOffset = parsed.transportOffset;
    out.payloadOffset = static_cast<size_t>(parsed.payload - frame.bytes);
    out.tcpHeaderLength = out.payloadOffset - out.tcpOffset;
    out.payloadLength = static_cast<size_t>(parsed.payloadLength);
    std::memcpy(out.sourceAddress, ip + 12, 4);
    std::memcpy(out.destinationAddress, ip + 16, 4);
    const uint8_t* tcp = frame.bytes + out.tcpOffset;
    out.sourcePort = static_cast<uint16_t>(tcp[0] << 8 | tcp[1]);
    out.destinationPort = static_cast<uint16_t>(tcp[2] << 8 | tcp[3]);
    out.truncated = parsed.truncated;
    return true;
}

Reader::Reader(std::unique_ptr<CaptureSource> source) : m_source(std::move(source)) {}

Reader::~Reader() = default;

std::unique_ptr<Reader> Reader::open(const std::string& path, std::string& error) {
    std::unique_ptr<CaptureSource> source = openCapture(path, error);
    if (!source) return nullptr;
    return std::unique_ptr<Reader>(new Reader(std::move(source)));
}

bool Reader::next(Frame& frame) {
    pcap_pkthdr header;
    const int r = m_source->read(header, frame.bytes, frame.linkType, frame.index);
    if (r == 1) {
        frame.seconds = header.ts.tv_sec;
        frame.micros = static_cast<int32_t>(header.ts.tv_usec);
        frame.length = header.caplen;
        frame.originalLength = header.len;
        return true;
    }
    if (r == -1 && m_error.empty()) {
        m_error = m_source->error();
        m_cutOff = m_source->cutOff();
    }
    return false;
}

const std::string& Reader::name() const { return m_source->name(); }

}  // namespace capture
